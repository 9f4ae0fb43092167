# The net suite itself is declared in tests/CMakeLists.txt; this adds the scripted SOAP peers its tests run: both
# services generated as gSOAP services from the same headers as the clients, in C++ namespaces of their own.
pomly_soapcpp2(collector_peer_sources ${PROJECT_SOURCE_DIR}/net/soap/collector_service.h
               FLAGS -S -i -qJEXCollectorPeer
               OUTPUTS JEXCollectorPeerC.cpp JEXCollectorPeerCollectorBindingService.cpp JEXCollectorPeerH.h
                       JEXCollectorPeerStub.h JEXCollectorPeerCollectorBindingService.h)
pomly_soapcpp2(session_peer_sources ${PROJECT_SOURCE_DIR}/net/soap/session_service.h
               FLAGS -S -i -qJEXWebServicePeer
               OUTPUTS JEXWebServicePeerC.cpp JEXWebServicePeerJEXWebServiceSoapService.cpp JEXWebServicePeerH.h
                       JEXWebServicePeerStub.h JEXWebServicePeerJEXWebServiceSoapService.h)
target_sources(pomly_net_tests PRIVATE ${collector_peer_sources} ${session_peer_sources})
# The services' operations are ours to write in the tests, as overrides.
target_compile_definitions(pomly_net_tests PRIVATE WITH_PURE_VIRTUAL)
