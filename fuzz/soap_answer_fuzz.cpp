// Fuzz target: an HTTP answer (status line, headers, SOAP envelope) read by one of the generated proxies of the
// session web service and the collector, with the bounds every client context carries. The first byte picks the
// operation whose answer is read.
#include <sstream>
#include <string>

#include "JEXCollector_CollectorBindingProxy.h"
#include "JEXWebService_JEXWebServiceSoapProxy.h"
#include "fuzz/fuzz_support.h"
#include "net/soap_runtime.h"

namespace {

// Reads the answer from memory as if it had come over the connection, then frees what the call left.
template <class Proxy, class Read>
void ReadAnswer(const std::string& answer, Read read) {
  Proxy proxy;
  soap_set_mode(&proxy, SOAP_C_UTFSTRING);
  ConfigureSoapContext(&proxy, 1000);
  std::istringstream in(answer);
  proxy.is = &in;
  read(proxy);
  proxy.is = nullptr;
  EndSoapCall(&proxy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  using Session = JEXWebService_::JEXWebServiceSoapProxy;
  using Collector = JEXCollector_::CollectorBindingProxy;
  switch (data[0] % 6) {
    case 0:
      ReadAnswer<Session>(answer, [](Session& p) {
        JEXWebService_::_JEXWebService__LoginResponse r;
        p.recv_Login(r);
      });
      break;
    case 1:
      ReadAnswer<Session>(answer, [](Session& p) {
        JEXWebService_::_JEXWebService__RegisterResponse r;
        p.recv_Register(r);
      });
      break;
    case 2:
      ReadAnswer<Session>(answer, [](Session& p) {
        JEXWebService_::_JEXWebService__UnregisterResponse r;
        p.recv_Unregister(r);
      });
      break;
    case 3:
      ReadAnswer<Session>(answer, [](Session& p) {
        JEXWebService_::_JEXWebService__UpdateProfileResponse r;
        p.recv_UpdateProfile(r);
      });
      break;
    case 4:
      ReadAnswer<Collector>(answer, [](Collector& p) {
        JEXCollector_::JEXCollector2__RegisterResponse r;
        p.recv_Register(r);
      });
      break;
    default:
      ReadAnswer<Collector>(answer, [](Collector& p) {
        JEXCollector_::JEXCollector2__SendMessageResponse r;
        p.recv_SendMessage(r);
      });
      break;
  }
  return 0;
}
