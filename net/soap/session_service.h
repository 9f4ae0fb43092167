// gSOAP input for the session web service: SOAP 1.2 document/literal, four operations, every element qualified.
// The namespace is in the reserved .invalid domain; the service's real address always comes from the page.
//gsoap JEXWebService schema namespace: http://session.pomly.invalid/
//gsoap JEXWebService schema elementForm: qualified
//gsoap JEXWebService schema attributeForm: unqualified
//gsoap JEXWebService2 schema namespace: http://session.pomly.invalid/JEXWebServiceSoap
//gsoap JEXWebService3 schema namespace: http://session.pomly.invalid/JEXWebServiceSoap12
//gsoap JEXWebService3 service name: JEXWebServiceSoap
//gsoap JEXWebService3 service style: document
//gsoap JEXWebService3 service encoding: literal
//gsoap JEXWebService3 service protocol: SOAP1.2
//gsoap JEXWebService3 service location: http://session.pomly.invalid/JEXWebService.asmx
//gsoap JEXWebService3 service method-action: Login http://session.pomly.invalid/Login
//gsoap JEXWebService3 service method-action: Register http://session.pomly.invalid/Register
//gsoap JEXWebService3 service method-action: Unregister http://session.pomly.invalid/Unregister
//gsoap JEXWebService3 service method-action: UpdateProfile http://session.pomly.invalid/UpdateProfile
#import "stlvector.h"

class JEXWebService__CommandServer {
 public:
  std::string *ExternalIP 0;
  int Port 1;
  int SendingPort 1;
  bool Active 1;
  struct soap *soap;
};

class JEXWebService__ArrayOfInt {
 public:
  std::vector<int> int_ 0;
  struct soap *soap;
};

class JEXWebService__LoginResult {
 public:
  int ErrorCode 1;
  std::string *Description 0;
  JEXWebService__CommandServer *CommandServer 0;
  JEXWebService__ArrayOfInt *Channels 0;
  int StationId 1;
  std::string *GroupID 0;
  double KeepAlive 1;
  struct soap *soap;
};

class JEXWebService__RegisterResult {
 public:
  std::string *ChannelID 0;
  std::string *Variable 0;
  int ErrorCode 1;
  std::string *Description 0;
  struct soap *soap;
};

class JEXWebService__ArrayOfRegisterResult {
 public:
  std::vector<JEXWebService__RegisterResult *> RegisterResult 0;
  struct soap *soap;
};

class JEXWebService__UnregisterResult {
 public:
  std::string *ChannelID 0;
  int ErrorCode 1;
  std::string *Description 0;
  struct soap *soap;
};

class JEXWebService__ArrayOfUnregisterResult {
 public:
  std::vector<JEXWebService__UnregisterResult *> UnregisterResult 0;
  struct soap *soap;
};

class _JEXWebService__Login {
 public:
  std::string *clientVersion 0;
  std::string *profile 0;
  std::string *deviceCap 0;
  struct soap *soap;
};

class _JEXWebService__LoginResponse {
 public:
  JEXWebService__LoginResult *LoginResult 0;
  struct soap *soap;
};

class _JEXWebService__Register {
 public:
  std::string *channelIDs 0;
  std::string *sessionID 0;
  std::string *groupID 0;
  JEXWebService__CommandServer *cmdServer 0;
  struct soap *soap;
};

class _JEXWebService__RegisterResponse {
 public:
  JEXWebService__ArrayOfRegisterResult *RegisterResult 0;
  struct soap *soap;
};

class _JEXWebService__Unregister {
 public:
  std::string *channelIDs 0;
  std::string *sessionID 0;
  JEXWebService__CommandServer *cmdServer 0;
  struct soap *soap;
};

class _JEXWebService__UnregisterResponse {
 public:
  JEXWebService__ArrayOfUnregisterResult *UnregisterResult 0;
  struct soap *soap;
};

class _JEXWebService__UpdateProfile {
 public:
  std::string *sessionID 0;
  std::string *data 0;
  JEXWebService__CommandServer *cmdServer 0;
  struct soap *soap;
};

class _JEXWebService__UpdateProfileResponse {
 public:
  std::string *UpdateProfileResult 0;
  struct soap *soap;
};

int __JEXWebService3__Login(_JEXWebService__Login *JEXWebService__Login,
                            _JEXWebService__LoginResponse &JEXWebService__LoginResponse);
int __JEXWebService3__Register(_JEXWebService__Register *JEXWebService__Register,
                               _JEXWebService__RegisterResponse &JEXWebService__RegisterResponse);
int __JEXWebService3__Unregister(_JEXWebService__Unregister *JEXWebService__Unregister,
                                 _JEXWebService__UnregisterResponse &JEXWebService__UnregisterResponse);
int __JEXWebService3__UpdateProfile(_JEXWebService__UpdateProfile *JEXWebService__UpdateProfile,
                                    _JEXWebService__UpdateProfileResponse &JEXWebService__UpdateProfileResponse);
