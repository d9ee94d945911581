// The command line of ship and of summary --from.
#include "ship/ShipCommand.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "analysis/WallClock.h"

namespace qxtrace {

namespace {

// Turns the command lines of `ship` and `summary --from` into the two jobs that RunShip and
// RunRemoteSummary carry out. Add and AddFrom bind options to this object's members, so both must
// run before the parse and the object must outlive it. Run and RunFrom come after the parse,
// settle what the parser could not, and hand the job over. A combination they refuse ends with 2,
// before the job starts.
std::string DefaultState() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_STATE_HOME counts as unset. With HOME=/home/u the result is
  // /home/u/.local/state/qxtrace/ship.state; without HOME the path is relative to the working
  // directory.
  std::string dir = xdg && *xdg ? xdg : std::string(home ? home : ".") + "/.local/state";
  return dir + "/qxtrace/ship.state";
}

// Seconds up to a day; `zero`: whether none is a value. The time between
// looks of --follow is never none: it would look at the logs without end.
CLI::Validator Seconds(bool zero) {
  // CLI11 takes an empty string from a validator as accepted and any other text as the error to
  // show.
  return CLI::Validator(
      [zero](std::string& v) {
        char* end = nullptr;
        double s = std::strtod(v.c_str(), &end);
        // strtod stops at the first character it cannot use, so "2s" fails the end test. It does
        // read "inf" and "nan", which isfinite turns away.
        bool number = !v.empty() && end == v.c_str() + v.size() && std::isfinite(s);
        if (number && (zero ? s >= 0 : s > 0) && s <= 86400) return std::string();
        return std::string(zero ? "needs a number of seconds from 0 to 86400, not "
                                : "needs a number of seconds above 0, up to 86400, not ") + v;
      },
      "SECONDS");
}
const CLI::Validator kSeconds = Seconds(true);
const CLI::Validator kInterval = Seconds(false);

}  // namespace

// An option that is not given leaves its member as initialised, so a default quoted in a help text
// has to change together with the one in the struct.
void ShipCommand::Add(CLI::App& app) {
  ship_ = app.add_subcommand("ship", "load the requests of logs into ClickHouse, incrementally and exactly once");
  ship_->add_option("LOG", job_.logs, "trace log files")->required();
  ship_->add_option("--to", job_.url, "ClickHouse's HTTP interface, e.g. http://127.0.0.1:8123")->required();
  ship_->add_option("--database", job_.target.database, "the database of the tables (default qxtrace)");
  ship_->add_option("--host", job_.host, "the machine the logs come from (default: this machine's name)");
  ship_->add_option("--state", job_.state_path, "the state file: how far each log has gone (default " + DefaultState() + ")");
  ship_->add_option("--credentials", job_.credentials,
                    "a file of user= and password= lines (else QXTRACE_CLICKHOUSE_USER and _PASSWORD)");
  ship_->add_option("--cluster", job_.target.cluster,
                    "create the tables on this cluster: requests_local on every shard, requests over them");
  // A vector option would otherwise go on taking values: in `--shard URL a.log` the log would be
  // read as a second shard.
  ship_->add_option("--shard", job_.target.shard_urls,
                    "with --cluster: a shard's HTTP URL to create requests_local on (else ON CLUSTER); may repeat")
      ->allow_extra_args(false);
  ship_->add_flag("--follow", job_.follow, "keep shipping as the logs grow, until SIGINT or SIGTERM");
  ship_->add_option("--interval", job_.interval_s, "--follow: seconds between looks at the logs (default 2)")
      ->check(kInterval);
  ship_->add_option("--settle", job_.settle_s,
                    "a log unwritten this many seconds is at rest and its last requests go too (default 1)")
      ->check(kSeconds);
  ship_->add_option("--utc-offset", utc_offset_, "the time zone the banners were written in (+HH:MM; default +00:00)")
      ->check(CLI::Validator(
          [](std::string& v) {
            // Parsed here only to refuse bad text; the value in m is dropped, and Run parses the
            // kept text again.
            int m = 0;
            return ParseUtcOffset(v, &m) ? std::string() : "not an offset such as +01:00 or -05:30";
          },
          "+HH:MM"));
  ship_->add_option("--batch-rows", job_.batch_rows, "at most this many rows in one insert (default 50000)")
      ->check(CLI::Range(size_t(1), size_t(1000000)));
  ship_->add_option("-j,--jobs", jobs_, "parse with N threads (0: one per core)")->check(CLI::Range(0u, 256u));
}

void ShipCommand::AddFrom(CLI::App* summary) {
  // get_option below throws for an unknown name, so summary must have its own --repeat-min and
  // --fetch-loop-min before AddFrom is called.
  CLI::Option* from =
      summary->add_option("--from", from_.url, "summarise what ClickHouse holds (its HTTP URL) instead of logs");
  // Without --from these would be ignored, and a summary of whole logs
  // taken for one of a machine or a time.
  // The server's summary has no patterns: their thresholds would be
  // taken without effect.
  for (const char* local : {"--repeat-min", "--fetch-loop-min"}) summary->get_option(local)->excludes(from);
  summary->add_option("--database", from_.database, "--from: the database ship wrote (default qxtrace)")->needs(from);
  summary->add_option("--host", from_.hosts, "--from: only the requests of this machine; may repeat")
      ->allow_extra_args(false)
      ->needs(from);
  summary->add_option("--since", from_.since, "--from: only requests that began at or after this UTC time")->needs(from);
  summary->add_option("--until", from_.until, "--from: only requests that began before this UTC time")->needs(from);
  summary->add_option("--credentials", from_.credentials,
                      "--from: a file of user= and password= lines (else QXTRACE_CLICKHOUSE_USER and _PASSWORD)")
      ->needs(from);
}

int ShipCommand::Run() {
  if (job_.state_path.empty()) {
    job_.state_path = DefaultState();
    // Only the default path gets its folders made; a path given with --state is used as it stands.
    // The error_code form does not throw.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(job_.state_path).parent_path(), ec);
  }
  ParseUtcOffset(utc_offset_, &job_.utc_offset_minutes);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
  job_.read.jobs = jobs_ ? jobs_ : std::max(1u, std::thread::hardware_concurrency());
  job_.read.progress = false;
  // EnsureSchema looks at the cluster first and without one never reads the shard URLs, so they
  // would be dropped silently.
  if (!job_.target.shard_urls.empty() && job_.target.cluster.empty()) {
    std::cerr << "qxtrace: --shard needs --cluster\n";
    return 2;
  }
  return RunShip(job_, std::cout, std::cerr);
}

int ShipCommand::RunFrom(const std::vector<std::string>& logs, const Filters& filters, bool json,
                         const std::string& out) {
  if (!logs.empty()) {
    std::cerr << "qxtrace: summary --from reads the server, not logs; give one or the other\n";
    return 2;
  }
  from_.filters = filters;
  from_.json = json;
  from_.out = out;
  return RunRemoteSummary(from_, std::cout, std::cerr);
}

}  // namespace qxtrace
