# Read by ctest after the suites' test lists: tests that take minutes by design get more than the suite's default
# limit, so a machine of two cores runs them to the end. 20,000 window registrations each wait for the engine to
# take the window out.
foreach(name IN LISTS pomly_engine_server_tests_TESTS)
  if(name STREQUAL "engine_server.ChildWindowsTest.AreMadeAfterManyRegistrations")
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
  endif()
  # 640 windows, each drawn in every frame while the later ones register.
  if(name STREQUAL "engine_server.EngineLifecycle.FortyConnectionsOfSixteenWindowsAreServedFromALowSoftLimit")
    set_tests_properties(${name} PROPERTIES TIMEOUT 1200)
  endif()
  # The engine program under 64 MiB of texts that both ends copy unit by unit in the sanitizer build, and under 160
  # connections of 32 calls each: a minute on two cores, several beside a loaded suite.
  if(name MATCHES "^engine_server\\.EngineQuota\\.")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
  # 512 windows of eight client processes, each registered through a connection of its own and drawn before they
  # all close.
  if(name STREQUAL "engine_server.WindowRemoval.WindowsOfClientsClosingTogetherGoInSlicesWhileAnotherClientIsAnswered")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
  # Engine programs started one after another: 50 killed under four clients binding again at once (the race of a
  # bind with a dying engine shows only over many rounds), and 8 killed to leave their surfaces behind. Each start of
  # the sanitizer build takes seconds of a loaded machine: one to two minutes on two cores, three beside the suite.
  if(name STREQUAL "engine_server.EngineLifecycle.EveryClientBindsAgainAtOnceAfterTheEngineIsKilled" OR
     name STREQUAL "engine_server.EngineBounds.SurfacesOfKilledEnginesAreRemovedByTheNextEngine")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
  # 3.1 million calls of peers that never read their replies, each answered on its connection's thread.
  if(name STREQUAL "engine_server.EngineBounds.RepliesPeersNeverReadStayWithinTheBoundAndTheBiggestGoesFirst")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
  # A client process of 1,100 and then 3,000 tiny windows on one channel, each registered, given a viewport and drawn,
  # setting the channel's variables in a loop while another process's calls are timed.
  if(name MATCHES "^engine_server\\.ChannelFanout\\.")
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  endif()
  # Three rounds of a browser's 200 pages, each page a connection and a window drawn before the browser goes.
  if(name STREQUAL "engine_server.WindowMemory.ABrowsersPagesGiveTheirMemoryBackRoundAfterRound")
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
  endif()
  # 4,096 connections, each a thread of the engine and a Create answered on its main thread.
  if(name STREQUAL "engine_server.EngineBounds.FourThousandIdleConnectionsOfOneProcessLeaveRoomForAnother")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endforeach()
# 200 windows of one process, each registered and drawn in every frame while the later ones attach.
foreach(name IN LISTS pomly_plugins_tests_TESTS)
  if(name STREQUAL "plugins.ManyPages.TwoHundredPagesOfOneBrowserAreAllServedByOneEngine")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endforeach()
# The installation programs end to end: seven runs of the updater and the uninstaller, sanitizer builds that start
# slowly, each downloading, hashing and writing their own tens of megabytes, which the test publishes six times.
foreach(name IN LISTS pomly_update_tests_TESTS)
  if(name STREQUAL "update.EndToEnd.InstallUpdateReplaceBootAndUninstall")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endforeach()
