#include "alpaca/alpaca_server.h"

#include <thread>

#include "alpaca/api/device_api.h"
#include "alpaca/http/http_transport.h"
#include "platform/apartment_calls.h"
#include "platform/posix/asio/bind_address.h"

namespace kavrel::alpaca {

bool DiscoveryEnabled(const AlpacaOptions& options) {
  return options.discovery.value_or(!IsLoopbackAddress(options.bindAddress));
}

AlpacaServer::AlpacaServer(std::vector<RoutedDevice> devices, AlpacaOptions options)
    : m_Devices(std::move(devices)),
      m_Options(std::move(options)),
      m_Router(m_Devices, m_Options) {}

AlpacaServer::AlpacaServer(PlatformServices& services, ApartmentQueue& queue, Focuser& focuser,
                           const WireRecorder* wire, AlpacaOptions options)
    : AlpacaServer({RoutedDevice{kDeviceName, services, focuser, queue, wire}},
                   std::move(options)) {}

AlpacaServer::~AlpacaServer() { Stop(); }

void AlpacaServer::Start() {
  TransportOptions transport;
  transport.bindAddress = m_Options.bindAddress;
  transport.port = m_Options.port;
  transport.maxConnections = m_Options.maxConnections;
  transport.maxConnectionsPerAddress = m_Options.maxConnectionsPerAddress;
  transport.limits.requestDeadline = std::chrono::seconds(m_Options.requestDeadlineSeconds);
  transport.limits.writeDeadline = std::chrono::seconds(m_Options.requestDeadlineSeconds);
  transport.limits.maxBodyBytes = m_Options.maxBodyBytes;
  transport.limits.maxHeaders = m_Options.maxHeaders;
  m_Transport = std::make_unique<HttpTransport>(
      transport, [this](const HttpRequest& request, CallerExecutor& caller,
                        std::function<void(HttpReply)> answer) {
        m_Router.Route(request, caller, std::move(answer));
      });
  m_Port = m_Transport->Listen();
  m_Router.SetBoundPort(m_Port);
  if (DiscoveryEnabled(m_Options)) {
    m_DiscoveryPort =
        m_Transport->AddDiscovery(m_Options.bindAddress, m_Options.discoveryPort, m_Port);
  }
  m_Transport->Start();
}

void AlpacaServer::StopCallers() {
  // Calls waiting for the driver's thread are answered first, while the
  // loop they answer through still stands.
  m_Router.Stop();
}

void AlpacaServer::StopServing() {
  if (!m_Transport) return;
  m_Transport->Stop();
  m_Transport.reset();
}

void AlpacaServer::Stop() {
  StopCallers();
  if (!m_Transport) return;
  StopServing();
  // A move left running would drive the motor on to its target unattended,
  // as the command line's move would without its halt on Ctrl-C. The port
  // closes after this anyway, so a failing halt has no one left to tell.
  // One waiting thread per further focuser, so a silent controller's
  // timeout does not delay another focuser's halt.
  const auto halt = [](const RoutedDevice& device) {
    try {
      ApartmentCalls calls(device.queue);
      calls.Wait([&focuser = device.focuser] {
        if (focuser.IsMoving()) focuser.Halt();
      });
    } catch (const std::exception&) {
    }
  };
  std::vector<std::thread> others;
  for (size_t index = 1; index < m_Devices.size(); ++index) {
    others.emplace_back(halt, std::cref(m_Devices[index]));
  }
  halt(m_Devices.front());
  for (std::thread& other : others) other.join();
}

}  // namespace kavrel::alpaca
