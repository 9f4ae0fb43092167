// Serving class objects: the lock file and socket of a class, the accept thread and the connections.
#include "platform/com/class_objects.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/com/unix_socket.h"
#include "platform/file.h"
#include "platform/roots.h"

namespace platform {

namespace {

struct Registration {
  uint32_t cookie = 0;
  CLSID clsid;
  IClassFactory* factory = nullptr;
  int lockFd = -1;
  int listenFd = -1;
  std::string socketPath;
  std::thread acceptThread;
  std::mutex mutex;  // guards connections
  std::vector<std::shared_ptr<ServerConnection>> connections;
};

std::mutex& RegistrationsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::shared_ptr<Registration>>& Registrations() {
  static std::vector<std::shared_ptr<Registration>> list;
  return list;
}

void AcceptLoop(std::shared_ptr<Registration> registration) {
  for (;;) {
    const int fd = com_socket::Accept(registration->listenFd);
    if (fd < 0) break;
    // Only processes of this user may reach the server.
    if (!com_socket::PeerIsSameUser(fd)) {
      com_socket::Close(fd);
      continue;
    }
    auto connection = std::make_shared<ServerConnection>(fd, registration->factory, ComModule::Instance());
    std::lock_guard<std::mutex> lock(registration->mutex);
    // Connections whose closing has run are done with; forget them as new ones come.
    std::erase_if(registration->connections, [](const auto& c) { return c->Finished(); });
    registration->connections.push_back(connection);
    connection->Start();
  }
}

HRESULT StartListening(Registration& registration) {
  const std::string folder = ComRuntimeFolder();
  if (!CreateDirectories(folder, 0700)) return E_FAIL;
  registration.socketPath = ClassSocketPath(registration.clsid);
  if (registration.socketPath.size() > com_socket::MaxSocketPath()) return E_FAIL;
  bool busy = false;
  registration.lockFd = com_socket::LockFile(registration.socketPath + ".lock", busy);
  if (registration.lockFd < 0) return busy ? CO_E_OBJISREG : E_FAIL;
  // Holding the lock, nobody else may serve the class; a socket still answering belongs to a server of an
  // older kind, one not answering was left by a server that died.
  int probe = -1;
  const com_socket::ConnectResult found = com_socket::Connect(registration.socketPath, probe);
  if (found == com_socket::ConnectResult::Connected) {
    com_socket::Close(probe);
    return CO_E_OBJISREG;
  }
  com_socket::RemoveFile(registration.socketPath);
  registration.listenFd = com_socket::Listen(registration.socketPath);
  return registration.listenFd < 0 ? E_FAIL : S_OK;
}

void CloseRegistration(Registration& registration) {
  if (registration.listenFd >= 0) {
    com_socket::Shutdown(registration.listenFd);
    if (registration.acceptThread.joinable()) registration.acceptThread.join();
    com_socket::RemoveFile(registration.socketPath);
    com_socket::Close(registration.listenFd);
    registration.listenFd = -1;
  }
  std::vector<std::shared_ptr<ServerConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(registration.mutex);
    connections.swap(registration.connections);
  }
  for (const auto& connection : connections) {
    connection->Drop();
    connection->Join();
    connection->ReleaseHeld();
  }
  if (registration.lockFd >= 0) {
    com_socket::Close(registration.lockFd);
    registration.lockFd = -1;
  }
}

}  // namespace

std::string ComRuntimeFolder() { return RootPath(Root::Runtime) + "/com"; }

std::string ClassSocketPath(REFCLSID clsid) { return ComRuntimeFolder() + "/" + GuidToString(clsid); }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t context, uint32_t flags,
                              uint32_t* cookie) {
  if (classObject == nullptr || cookie == nullptr) return E_INVALIDARG;
  (void)flags;  // every class object here serves many clients, as REGCLS_MULTIPLEUSE
  IClassFactory* factory = nullptr;
  HRESULT hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!ComModule::Instance().AdoptMainThread()) {
    factory->Release();
    return E_UNEXPECTED;
  }
  auto registration = std::make_shared<Registration>();
  registration->clsid = clsid;
  registration->factory = factory;
  if (context & CLSCTX_LOCAL_SERVER) {
    hr = StartListening(*registration);
    if (FAILED(hr)) {
      CloseRegistration(*registration);
      factory->Release();
      return hr;
    }
    registration->acceptThread = std::thread(AcceptLoop, registration);
  }
  std::lock_guard<std::mutex> lock(RegistrationsMutex());
  static uint32_t nextCookie = 1;
  registration->cookie = nextCookie++;
  *cookie = registration->cookie;
  Registrations().push_back(std::move(registration));
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  std::shared_ptr<Registration> registration;
  {
    std::lock_guard<std::mutex> lock(RegistrationsMutex());
    auto& list = Registrations();
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r->cookie == cookie; });
    if (found == list.end()) return CO_E_OBJNOTREG;
    registration = *found;
    list.erase(found);
  }
  CloseRegistration(*registration);
  registration->factory->Release();
  return S_OK;
}

IClassFactory* FindRegisteredClassObject(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(RegistrationsMutex());
  for (const auto& registration : Registrations()) {
    if (registration->clsid == clsid) {
      registration->factory->AddRef();
      return registration->factory;
    }
  }
  return nullptr;
}

}  // namespace platform
