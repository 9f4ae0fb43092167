// The session web service for tests, generated from the clients' own header, with scripted answers and a record of
// what each request carried.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "JEXWebServicePeerJEXWebServiceSoapService.h"
#include "tests/net/soap_test_peer.h"

namespace pomly_test {

// Serve runs one request through the generated dispatcher, which calls the matching operation
// below; that operation records a line for Requests and builds its answer from the public scripted
// fields. The mutex covers the operations and Requests, but a test writes the scripted fields
// without it, so they are to be set while no request is being served.
class SessionPeer : public JEXWebServicePeer::JEXWebServiceSoapService {
 public:
  // Texts stay UTF-8 as they arrive, so that a client sending anything else shows.
  SessionPeer() { soap_set_mode(this, SOAP_C_UTFSTRING); }

  // The port has no usable default: a test whose client is to connect must fill in that of its
  // command server.
  struct LoginAnswer {
    int code = 0;
    std::string host = "127.0.0.1";
    int port = 0;
    std::vector<int> channels{1, 2, 3};
    double keepAlive = 0;
    std::string group = "abc_def";
  };
  struct ChannelAnswer {
    std::string channel;
    std::string variable;
    int code;
  };

  int Login(JEXWebServicePeer::_JEXWebService__Login* request,
            JEXWebServicePeer::_JEXWebService__LoginResponse& response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back("login " + Text(request->clientVersion) + "|" + Text(request->profile) + "|" +
                         Text(request->deviceCap));
    // Queued answers are used up first, one per log-in, and after them the default serves for as
    // long as requests come. With one refusal queued, the first try is refused and the second gets
    // the default.
    LoginAnswer answer = defaultLogin;
    if (!logins.empty()) {
      answer = logins.front();
      logins.pop_front();
    }
    // Objects made by the soap_new functions belong to this service's context. ServeInMemory frees
    // them after the answer has been written, so nothing here deletes them.
    auto* result = JEXWebServicePeer::soap_new_JEXWebService__LoginResult(this);
    result->ErrorCode = answer.code;
    result->KeepAlive = answer.keepAlive;
    result->GroupID = JEXWebServicePeer::soap_new_std__string(this);
    *result->GroupID = answer.group;
    result->CommandServer = JEXWebServicePeer::soap_new_JEXWebService__CommandServer(this);
    result->CommandServer->ExternalIP = JEXWebServicePeer::soap_new_std__string(this);
    *result->CommandServer->ExternalIP = answer.host;
    result->CommandServer->Port = answer.port;
    result->Channels = JEXWebServicePeer::soap_new_JEXWebService__ArrayOfInt(this);
    result->Channels->int_ = answer.channels;
    response.LoginResult = result;
    return SOAP_OK;
  }

  int Register(JEXWebServicePeer::_JEXWebService__Register* request,
               JEXWebServicePeer::_JEXWebService__RegisterResponse& response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string server = "none";
    if (request->cmdServer != nullptr) server = Text(request->cmdServer->ExternalIP) + ":" + std::to_string(request->cmdServer->Port);
    m_requests.push_back("register " + Text(request->channelIDs) + "|" + Text(request->sessionID) + "|" +
                         Text(request->groupID) + "|" + server);
    response.RegisterResult = JEXWebServicePeer::soap_new_JEXWebService__ArrayOfRegisterResult(this);
    // The answers do not depend on the channels requested: a request for "3;1;" still gets exactly
    // the scripted list.
    for (const ChannelAnswer& a : channelAnswers) {
      auto* item = JEXWebServicePeer::soap_new_JEXWebService__RegisterResult(this);
      item->ChannelID = JEXWebServicePeer::soap_new_std__string(this);
      *item->ChannelID = a.channel;
      item->Variable = JEXWebServicePeer::soap_new_std__string(this);
      *item->Variable = a.variable;
      item->ErrorCode = a.code;
      response.RegisterResult->RegisterResult.push_back(item);
    }
    return SOAP_OK;
  }

  int Unregister(JEXWebServicePeer::_JEXWebService__Unregister* request,
                 JEXWebServicePeer::_JEXWebService__UnregisterResponse&) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back("unregister " + Text(request->channelIDs) + "|" + Text(request->sessionID));
    return SOAP_OK;
  }

  int UpdateProfile(JEXWebServicePeer::_JEXWebService__UpdateProfile* request,
                    JEXWebServicePeer::_JEXWebService__UpdateProfileResponse& response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back("profile " + Text(request->data) + "|" + Text(request->sessionID));
    response.UpdateProfileResult = JEXWebServicePeer::soap_new_std__string(this);
    *response.UpdateProfileResult = profileResult;
    return SOAP_OK;
  }

  JEXWebServicePeer::JEXWebServiceSoapService* copy() override { return nullptr; }

  // The input and output streams are set on this very object and outside the mutex, so calls must
  // come one at a time.
  std::string Serve(const std::string& request) { return ServeInMemory(*this, request); }

  // "login version|profile|caps", "register channels|session|group|host:port", "unregister channels|session",
  // "profile data|session", in arrival order.
  std::vector<std::string> Requests() {
    // Returns a copy, so the caller can look through it while further requests are recorded.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

  LoginAnswer defaultLogin;
  std::deque<LoginAnswer> logins;
  std::vector<ChannelAnswer> channelAnswers{{"1", "v=1", 0}};
  std::string profileResult;

 private:
  // Keeps an element that was absent, "(none)", apart from one that was sent empty.
  static std::string Text(const std::string* text) { return text != nullptr ? *text : "(none)"; }

  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

}  // namespace pomly_test
