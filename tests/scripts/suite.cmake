# Checks of the entry-point scripts, run with their outside tools stood in for.
add_test(NAME scripts.bench_anchor_check
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bench_anchor_test.sh ${PROJECT_SOURCE_DIR})
