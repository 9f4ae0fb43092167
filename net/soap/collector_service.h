// gSOAP input for the collector: SOAP 1.1 RPC/encoded, two operations. Its namespaces and default endpoint are in
// the reserved .invalid domain: the real collector is always named by the endpoint list a page or scene gives. The
// operations' prefix gets a namespace of its own because the runtime declares no empty one, and an undeclared
// prefix would make every request malformed XML.
// soapcpp2 turns a single "_" of a member name into "-" in XML: "_USCORE" keeps the underscore of the service's
// element names. Each answer carries its record in a `return` element inside the response element, so the
// operations answer with a response structure of their own instead of the bare record.
//gsoap JEXCollector schema namespace: http://collector.pomly.invalid/types
//gsoap JEXCollector2 schema namespace: http://collector.pomly.invalid/operations
//gsoap JEXCollector2 service name: CollectorBinding
//gsoap JEXCollector2 service style: rpc
//gsoap JEXCollector2 service encoding: encoded
//gsoap JEXCollector2 service location: http://collector.pomly.invalid/collector/services/clientservice.php
//gsoap JEXCollector2 service method-action: Register http://collector.pomly.invalid/collector/services/clientservice.php/Register
//gsoap JEXCollector2 service method-action: SendMessage http://collector.pomly.invalid/collector/services/clientservice.php/SendMessage
#import "stlvector.h"

class JEXCollector__RegisterResult {
 public:
  int seq_USCOREno;
  int error_USCOREcode;
  std::string description;
  struct soap *soap;
};

class JEXCollector__Result {
 public:
  int error_USCOREcode;
  std::string description;
  struct soap *soap;
};

// Declared by the service's schema; never sent or read.
class JEXCollector__Field {
 public:
  std::string key;
  std::string value;
  struct soap *soap;
};

class JEXCollector__Fields {
 public:
  JEXCollector__Field *__ptr;
  int __size;
  struct soap *soap;
};

struct JEXCollector2__RegisterResponse {
  JEXCollector__RegisterResult return_;
};

struct JEXCollector2__SendMessageResponse {
  JEXCollector__Result return_;
};

int JEXCollector2__Register(struct JEXCollector2__RegisterResponse &response);
int JEXCollector2__SendMessage(std::string message, struct JEXCollector2__SendMessageResponse &response);
