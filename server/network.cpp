// The loopback server's watch of the user's pairing files: the devices (a
// device that goes or changes has its connections closed, on both
// listeners) and the network setting (the network listener, another Server,
// opened when the setting appears, moved when it changes, closed with every
// connection it accepted when it goes; no restart).
#include "platform/clock.h"
#include "server/server.h"

namespace KEM {
namespace {
// How long a network listener that could not be opened waits before the next try.
constexpr int64_t kNetworkRetryNs = 5000000000;
}  // namespace

std::string Server::NetworkListener() const {
  std::lock_guard<std::mutex> lock(mNetworkMutex);
  return mNetwork ? mNetworkSetting.address + ":" + std::to_string(mNetworkSetting.port) : std::string();
}

void Server::CloseDevices(const std::set<std::string>& ids) {
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    for (const auto& entry : mConnections)
      if (entry.second->Paired() && ids.count(entry.second->DeviceId())) closing.push_back(entry.second);
  }
  for (const std::shared_ptr<Connection>& connection : closing) {
    Log("paired device \"" + connection->DeviceName() + "\" was unpaired or changed: its connection from " +
        connection->Address() + " is closed");
    connection->WriteFrameWithin(kUnpairedCloseFrame, kCloseFrameWaitMs);
    std::lock_guard<std::mutex> lock(mClientsMutex);
    const auto found = mConnections.find(connection->socket());
    if (found != mConnections.end() && found->second == connection) connection->Shutdown();
  }
}

void Server::StopNetwork() {
  std::unique_ptr<Server> network;
  {
    std::lock_guard<std::mutex> lock(mNetworkMutex);
    network.swap(mNetwork);
  }
  if (!network) return;
  Log("the network listener on " + mNetworkSetting.address + ":" + std::to_string(mNetworkSetting.port) +
      " is closed");
  // Stopped on a thread of its own: stopping waits for every client thread
  // of it, and a device's long command must not hold up this accept loop
  // (its lock-down watch, the loopback's own connections, unpairing).
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread stopper([server = std::shared_ptr<Server>(std::move(network)), done] {
      server->Stop();
      *done = true;
    });
    mRetiring.push_back({std::move(stopper), done});
  } catch (const std::exception&) {
    // No thread to be had: the server is stopped here after all (its owner
    // went with the lambda that could not start, and its destructor stops it).
  }
}

void Server::JoinStoppedNetworks(bool all) {
  for (auto it = mRetiring.begin(); it != mRetiring.end();) {
    if (!all && !it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = mRetiring.erase(it);
  }
}

void Server::WatchPairing() {
  JoinStoppedNetworks(false);
  if (mOptions.readDevices) {
    const DevicesFile file = mOptions.readDevices();
    const std::set<std::string> gone = mDevices->Update(file.devices);
    if (!gone.empty()) {
      CloseDevices(gone);
      // Only this thread changes mNetwork: no lock is needed to use it here
      // (and none may be held while frames are written).
      if (mNetwork) mNetwork->CloseDevices(gone);
    }
  }
  if (!mOptions.readNetwork) return;
  const NetworkSetting setting = mOptions.readNetwork();
  const bool running = mNetwork != nullptr;
  const bool same = setting.on && setting.address == mNetworkSetting.address && setting.port == mNetworkSetting.port;
  if (running && same) return;
  if (running) StopNetwork();
  if (!setting.on) {
    std::lock_guard<std::mutex> lock(mNetworkMutex);
    mNetworkSetting = setting;
    mNetworkProblem.clear();
    return;
  }
  const int64_t now = platform::SteadyNowNs();
  if (same && !mNetworkProblem.empty() && now < mNetworkRetryNs) return;
  ServerOptions options = mOptions;
  options.listener = ListenerKind::kNetwork;
  options.address = setting.address;
  options.port = setting.port;
  options.maxConnections = mOptions.maxNetworkConnections;
  options.identifyPeer = {};
  options.readLockdown = {};
  options.readDevices = {};
  options.readNetwork = {};
  options.devices = mDevices;
  auto network = std::make_unique<Server>(options, mHandler);
  {
    std::lock_guard<std::mutex> lock(mNetworkMutex);
    mNetworkSetting = setting;
  }
  const std::string where = setting.address + ":" + std::to_string(setting.port);
  if (!network->Start()) {
    if (mNetworkProblem.empty()) Log("the network listener cannot listen on " + where + " (is the port in use?)");
    mNetworkProblem = "cannot listen";
    mNetworkRetryNs = now + kNetworkRetryNs;
    return;
  }
  mNetworkProblem.clear();
  Log("listening for paired devices on " + where);
  std::lock_guard<std::mutex> lock(mNetworkMutex);
  mNetwork = std::move(network);
}

}  // namespace KEM
