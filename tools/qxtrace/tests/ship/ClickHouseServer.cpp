// Test servers of ClickHouse on loopback.
#include "ClickHouseServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <curl/curl.h>

namespace fs = std::filesystem;

namespace qxtrace::test {

namespace {

constexpr const char* kServer = "/usr/bin/clickhouse-server";
constexpr const char* kServerAlt = "/usr/sbin/clickhouse-server";

std::string ServerBinary() { return fs::exists(kServerAlt) ? kServerAlt : kServer; }

size_t Collect(char* d, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

}  // namespace

int FreePort() {
  // The kernel may give a port just closed again: a port handed out once is
  // never handed out twice, so that the servers of one test never collide.
  static std::set<int> given;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(fd);
    if (port && given.insert(port).second) return port;
  }
  return 0;
}

bool ClickHouseServer::Available() { return fs::exists(kServer) || fs::exists(kServerAlt); }

ClickHouseServer::ClickHouseServer() {
  std::string tmpl = (fs::temp_directory_path() / "qxtrace-clickhouse-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  dir_ = made ? made : tmpl;
  http_port_ = FreePort();
  tcp_port_ = FreePort();
  interserver_port_ = FreePort();
}

ClickHouseServer::~ClickHouseServer() {
  Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool ClickHouseServer::Start(const std::string& extra, std::string* why) {
  // Users: default (no password), qx (a password), narrow (may use only
  // the database "other").
  {
    std::ofstream users(dir_ + "/users.xml");
    users << R"(<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>2000000000</max_memory_usage></default></profiles>
  <users>
    <default><password></password><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota></default>
    <qx><password>s3cret</password><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota></qx>
    <narrow><password>n</password><networks><ip>127.0.0.1</ip></networks><profile>default</profile><quota>default</quota>
      <allow_databases><database>other</database></allow_databases></narrow>
  </users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors><result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time></interval></default></quotas>
</yandex>
)";
  }
  {
    std::ofstream config(dir_ + "/config.xml");
    config << "<?xml version=\"1.0\"?>\n<yandex>\n"
           << "  <logger><level>warning</level><log>" << dir_ << "/server.log</log><errorlog>" << dir_
           << "/server.err.log</errorlog><console>0</console></logger>\n"
           << "  <http_port>" << http_port_ << "</http_port>\n"
           << "  <tcp_port>" << tcp_port_ << "</tcp_port>\n"
           << "  <interserver_http_port>" << interserver_port_ << "</interserver_http_port>\n"
           << "  <interserver_http_host>127.0.0.1</interserver_http_host>\n"
           << "  <listen_host>127.0.0.1</listen_host>\n"
           << "  <path>" << dir_ << "/data/</path>\n"
           << "  <tmp_path>" << dir_ << "/tmp/</tmp_path>\n"
           << "  <user_files_path>" << dir_ << "/user_files/</user_files_path>\n"
           << "  <format_schema_path>" << dir_ << "/format_schemas/</format_schema_path>\n"
           << "  <users_config>" << dir_ << "/users.xml</users_config>\n"
           << "  <mark_cache_size>67108864</mark_cache_size>\n"
           << "  <uncompressed_cache_size>67108864</uncompressed_cache_size>\n"
           << "  <default_profile>default</default_profile>\n"
           << "  <default_database>default</default_database>\n"
           << "  <max_concurrent_queries>50</max_concurrent_queries>\n"
           << extra << "\n</yandex>\n";
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test program that dies takes its servers with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string arg = "--config-file=" + dir_ + "/config.xml";
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::chdir(dir_.c_str());
    std::string bin = ServerBinary();
    ::execl(bin.c_str(), bin.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A minute: on a small machine busy with the other tests a first start is
  // slow, and a start that fails fails every ship test.
  for (int i = 0; i < 1200; ++i) {
    bool ok = false;
    if (Query("SELECT 1", &ok) == "1\n" && ok) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (why) {
    std::ifstream log(dir_ + "/server.err.log");
    std::stringstream s;
    s << log.rdbuf();
    *why = "clickhouse-server did not start: " + s.str();
  }
  Stop();
  return false;
}

void ClickHouseServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ClickHouseServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill();
}

std::string ClickHouseServer::Query(const std::string& sql, bool* ok) const {
  std::string out;
  CURL* c = curl_easy_init();
  std::string url = Url() + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, sql.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  bool good = rc == CURLE_OK && status == 200;
  if (ok) *ok = good;
  return good ? out : std::string();
}

std::string RemoteServers(const std::string& name, const std::vector<const ClickHouseServer*>& shards) {
  std::string s = "  <remote_servers><" + name + ">";
  for (const ClickHouseServer* sh : shards) {
    s += "<shard><replica><host>127.0.0.1</host><port>" + std::to_string(sh->TcpPort()) + "</port></replica></shard>";
  }
  return s + "</" + name + "></remote_servers>";
}

}  // namespace qxtrace::test
