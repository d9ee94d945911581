// A ClickHouse server of a test's own: Debian's clickhouse-server with a
// configuration written into a temporary folder, listening on free loopback
// ports (HTTP, native TCP, interserver), stopped (and its folder removed)
// with the object. Nothing of the system's own service is used or touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qxtrace::test {

// A loopback port that nothing listens on at the moment of asking.
int FreePort();

class ClickHouseServer {
 public:
  static bool Available();  // clickhouse-server is installed

  ClickHouseServer();
  ~ClickHouseServer();
  ClickHouseServer(const ClickHouseServer&) = delete;
  ClickHouseServer& operator=(const ClickHouseServer&) = delete;

  // Writes the configuration (with `extra` inside its root element: a
  // remote_servers section, say) and starts the server; waits until it
  // answers. False with the server's log on failure.
  bool Start(const std::string& extra = "", std::string* why = nullptr);
  // SIGKILL, as a crash; Start() again brings it back on the same data.
  void Kill();
  void Stop();

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  int HttpPort() const { return http_port_; }
  int TcpPort() const { return tcp_port_; }
  // Runs a query through HTTP (as the default user); its output, "" on
  // failure with *ok false.
  std::string Query(const std::string& sql, bool* ok = nullptr) const;

 private:
  std::string dir_;
  int http_port_ = 0, tcp_port_ = 0, interserver_port_ = 0;
  pid_t pid_ = -1;
};

// The remote_servers section of a cluster named `name`, one shard per server.
std::string RemoteServers(const std::string& name, const std::vector<const ClickHouseServer*>& shards);

}  // namespace qxtrace::test
