// qxtrace: reads trace logs and answers what people ask of them: where the
// time went (summary), every request (requests), what changed between two
// runs (diff), and files for other tools (export, report).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/Commands.h"
#include "commands/Exports.h"
#include "analysis/WallClock.h"
#ifdef QXTRACE_SHIP
#include "ship/ShipCommand.h"
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define QX_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define QX_ISATTY(f) isatty(fileno(f))
#endif

using namespace qxtrace;

namespace {

struct CommonOptions {
  std::vector<std::string> logs;
  Filters filters;
  unsigned jobs = 1;
  bool no_progress = false;
  std::string out;
  SummaryOptions summary;
};

// CLI11's own number checks print their range as a 300-digit double, and
// take "nan" for a number: these say in words what the option takes.
const CLI::Validator kCount(
    [](std::string& v) {
      bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
      unsigned long long n = digits ? std::strtoull(v.c_str(), nullptr, 10) : 0;
      return n >= 1 ? std::string() : "needs a whole number of 1 or more, not " + v;
    },
    "N>=1");
const CLI::Validator kMilliseconds(
    [](std::string& v) {
      char* end = nullptr;
      double ms = std::strtod(v.c_str(), &end);
      bool number = !v.empty() && end == v.c_str() + v.size() && std::isfinite(ms);
      return number && ms >= 0 ? std::string() : "needs a number of milliseconds, 0 or more, not " + v;
    },
    "MS>=0");

// A connection is named by its prefix's hexadecimal digits; other
// characters ("0x", blanks) are passed over. A value without a digit (an
// empty one, or a name) would match no connection or connection 0.
const CLI::Validator kConnectionPrefix(
    [](std::string& v) {
      bool digit = false;
      for (char c : v) digit = digit || std::isxdigit(static_cast<unsigned char>(c));
      return digit ? std::string() : "needs the connection's hexadecimal digits, not '" + v + "'";
    },
    "PREFIX");

// `ranked`: whether the command has ranked tables for --top to cut (the
// exports hold every request kept, and would take it without effect).
void AddFilters(CLI::App* cmd, CommonOptions& o, bool ranked = true) {
  // One value each time: the words after it are the logs.
  cmd->add_option("--connection", o.filters.connections,
                  "only the requests of this connection (its prefix's hexadecimal digits); repeat for more")
      ->check(kConnectionPrefix)
      ->type_name("PREFIX")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  cmd->add_option("--kind", o.filters.kinds,
                  "only requests of this title (\"FETCH NEXT\") or DBI name (DBI_FETCHNEXT); repeat for more")
      ->type_name("KIND")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  cmd->add_option("--min-ms", o.filters.min_ms, "only requests whose driver time is at least this")
      ->check(kMilliseconds);
  cmd->add_flag("--errors", o.filters.errors_only, "only requests that failed");
  if (!ranked) return;
  cmd->add_option("--top", o.filters.top, "rows of each ranked table (requests: the N slowest)")
      ->check(kCount);
}

void AddReading(CLI::App* cmd, CommonOptions& o) {
  cmd->add_option("-j,--jobs", o.jobs, "parse with N threads (0: one per core)")
      ->check(CLI::Range(0u, 256u));
  cmd->add_flag("--no-progress", o.no_progress, "no progress line on a terminal");
}

CommandJob MakeJob(const CommonOptions& o) {
  CommandJob job;
  job.logs = o.logs;
  job.filters = o.filters;
  job.read.jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  job.read.progress = !o.no_progress && QX_ISATTY(stderr);
  job.summary = o.summary;
  job.out = o.out;
  return job;
}

}  // namespace

int Run(int argc, char** argv);

#ifdef _WIN32
// Windows hands the command line over as UTF-16: take it as UTF-8, the form
// every path and text has inside the program, and show UTF-8 on the console.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &a[0], n, nullptr, nullptr);
    args.push_back(std::move(a));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  SetConsoleOutputCP(CP_UTF8);
  return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif

int Run(int argc, char** argv) {
  CLI::App app{"qxtrace: reads QXTRA trace logs (UTF-16 or UTF-8)"};
  app.require_subcommand(1);
  // "/path/log" is a path, never an option, on Windows too.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "qxtrace 1.0");

  CommonOptions summary_o, requests_o, diff_o, export_o, report_o;
  std::string export_utc_offset = "+00:00";
  bool summary_json = false, diff_json = false;
  std::string requests_format = "csv", export_to, report_title;
  std::string diff_before, diff_after;

  auto* summary = app.add_subcommand("summary", "the whole picture: connections, kinds, statements, errors, patterns");
  summary->add_option("LOG", summary_o.logs, "trace log files (-: standard input)")->required();
  summary->add_flag("--json", summary_json, "one JSON document instead of text");
  summary->add_option("-o,--output", summary_o.out, "write to this file instead of the terminal (-: standard output)");
  summary->add_option("--repeat-min", summary_o.summary.repeat_min,
                      "runs of one fingerprint in a row on a connection that count as a loop (default 10)")
      ->check(kCount);
  summary->add_option("--fetch-loop-min", summary_o.summary.fetch_loop_min,
                      "one-row fetches of one execution that count as a fetch loop (default 100)")
      ->check(kCount);
  AddFilters(summary, summary_o);
  AddReading(summary, summary_o);
#ifdef QXTRACE_SHIP
  // summary --from URL reads no log: what ClickHouse holds instead.
  ShipCommand ship_command;
  summary->get_option("LOG")->required(false);
  ship_command.AddFrom(summary);
  ship_command.Add(app);
#endif

  auto* requests = app.add_subcommand("requests", "one record per request, in log order");
  requests->add_option("LOG", requests_o.logs, "trace log files (-: standard input)")->required();
  requests->add_option("--format", requests_format, "csv (the default) or json")->check(CLI::IsMember({"csv", "json"}));
  requests->add_option("-o,--output", requests_o.out, "write to this file instead of the terminal (-: standard output)");
  AddFilters(requests, requests_o);
  AddReading(requests, requests_o);

  auto* diff = app.add_subcommand("diff", "per fingerprint, the change in count and total time between two runs");
  diff->add_option("BEFORE", diff_before, "the log of the run before")->required();
  diff->add_option("AFTER", diff_after, "the log of the run after")->required();
  diff->add_flag("--json", diff_json, "one JSON document instead of text");
  diff->add_option("-o,--output", diff_o.out, "write to this file instead of the terminal (-: standard output)");
  AddFilters(diff, diff_o);
  AddReading(diff, diff_o);

  auto* exp = app.add_subcommand("export", "a file for other tools: Chrome/Perfetto trace or OTLP/JSON");
  exp->add_option("--to", export_to, "chrome or otlp")->required()->check(CLI::IsMember({"chrome", "otlp"}));
  exp->add_option("LOG", export_o.logs, "trace log files (-: standard input)")->required();
  exp->add_option("-o,--output", export_o.out, "the output file (-: standard output)")->required();
  exp->add_option("--utc-offset", export_utc_offset,
                  "the time zone the logs' banners were written in, as +HH:MM or -HH:MM (OTLP span times; "
                  "default +00:00)")
      ->check(CLI::Validator(
          [](std::string& v) {
            int minutes = 0;
            return ParseUtcOffset(v, &minutes) ? std::string() : "not an offset such as +01:00 or -05:30";
          },
          "+HH:MM"));
  AddFilters(exp, export_o, false);
  AddReading(exp, export_o);

  auto* report = app.add_subcommand("report", "one self-contained HTML report");
  report->add_option("LOG", report_o.logs, "trace log files (-: standard input)")->required();
  report->add_option("-o,--output", report_o.out, "the HTML file (-: standard output)")->required();
  report->add_option("--title", report_title, "the report's title");
  AddFilters(report, report_o);
  AddReading(report, report_o);

  // A word where the command goes that names none (a typing error, say)
  // is said as such, not as a command missing.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    std::string names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      known = known || sub->check_name(argv[1]);
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) {
      std::cerr << "qxtrace: no command " << argv[1] << "; the commands are " << names << " (--help says more)\n";
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  // "-o -" is standard output, as for any tool; an empty name is a mistake
  // (an unset variable, say), refused by every command alike.
  const std::pair<CLI::App*, CommonOptions*> commands[] = {
      {summary, &summary_o}, {requests, &requests_o}, {diff, &diff_o}, {exp, &export_o}, {report, &report_o}};
  for (const auto& [cmd, o] : commands) {
    if (!*cmd) continue;
    CLI::Option* out = cmd->get_option("--output");
    if (out->count() && o->out.empty()) {
      std::cerr << "qxtrace: cannot write the output: its file name is empty; give a file, or - for standard "
                   "output\n";
      return 2;
    }
    if (o->out == "-") o->out.clear();
  }

  // An output that names one of the logs would replace the log with it.
  // A log named twice would be counted (or shipped) twice, and under the
  // same name its connections would run into one another. Standard input
  // can be read once. `distinct`: whether each log is to be named once
  // (diff may compare a log with itself).
  auto named_once = [](const std::vector<std::string>& logs, const std::string& out, bool distinct) {
    std::map<std::filesystem::path, std::string> named;
    bool standard_input = false;
    for (const std::string& log : logs) {
      if (log == "-") {
        if (standard_input) {
          std::cerr << "qxtrace: standard input (-) is named twice; it can be read once\n";
          return false;
        }
        standard_input = true;
        continue;
      }
      std::error_code ec;
      std::filesystem::path real = std::filesystem::canonical(std::filesystem::u8path(log), ec);
      if (distinct && !ec) {
        auto [it, fresh] = named.emplace(real, log);
        if (!fresh) {
          std::cerr << "qxtrace: the log " << log << " is named twice (also as " << it->second
                    << "); give each log once\n";
          return false;
        }
      }
      if (!out.empty() && std::filesystem::equivalent(std::filesystem::u8path(out), std::filesystem::u8path(log), ec)) {
        std::cerr << "qxtrace: the output " << out << " is the log " << log << "; give another file\n";
        return false;
      }
    }
    return true;
  };
  for (const CommonOptions* o : {&summary_o, &requests_o, &diff_o, &export_o, &report_o}) {
    if (!named_once(o == &diff_o ? std::vector<std::string>{diff_before, diff_after} : o->logs, o->out,
                    o != &diff_o)) {
      return 2;
    }
  }
#ifdef QXTRACE_SHIP
  if (ship_command.Chosen() && !named_once(ship_command.Logs(), "", true)) return 2;
#endif

#ifdef QXTRACE_SHIP
  if (*summary && ship_command.From()) {
    return ship_command.RunFrom(summary_o.logs, summary_o.filters, summary_json, summary_o.out);
  }
  if (ship_command.Chosen()) return ship_command.Run();
#endif
  if (*summary && summary_o.logs.empty()) {
    std::cerr << "qxtrace: summary needs a log, or --from a ClickHouse server\n";
    return 2;
  }
  if (*summary) {
    SummaryJob job{MakeJob(summary_o), summary_json};
    return RunSummary(job, std::cout, std::cerr);
  }
  if (*requests) {
    RequestsJob job{MakeJob(requests_o), requests_format};
    return RunRequests(job, std::cout, std::cerr);
  }
  if (*diff) {
    DiffJob job{diff_before, diff_after, MakeJob(diff_o), diff_json};
    return RunDiff(job, std::cout, std::cerr);
  }
  if (*exp) {
    CommandJob job = MakeJob(export_o);
    ParseUtcOffset(export_utc_offset, &job.utc_offset_minutes);
    return export_to == "chrome" ? RunChromeTrace(job, std::cerr) : RunOtlpJson(job, std::cerr);
  }
  if (*report) {
    CommandJob job = MakeJob(report_o);
    job.title = report_title;
    return RunHtmlReport(job, std::cerr);
  }
  return 2;
}
