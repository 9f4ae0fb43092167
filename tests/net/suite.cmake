# The net suite itself is declared in tests/CMakeLists.txt; this adds the scripted session service its tests run,
# generated as a gSOAP service from the same header as the client, in a C++ namespace of its own. The collector's
# service is played by hand in its test, from the answers' layout rather than from our header.
pomly_soapcpp2(session_peer_sources ${PROJECT_SOURCE_DIR}/net/soap/session_service.h
               FLAGS -S -i -qJEXWebServicePeer
               OUTPUTS JEXWebServicePeerC.cpp JEXWebServicePeerJEXWebServiceSoapService.cpp JEXWebServicePeerH.h
                       JEXWebServicePeerStub.h JEXWebServicePeerJEXWebServiceSoapService.h)
target_sources(pomly_net_tests PRIVATE ${session_peer_sources})
# The service's operations are ours to write in the tests, as overrides.
target_compile_definitions(pomly_net_tests PRIVATE WITH_PURE_VIRTUAL)
