// The command table: usage words, help texts and run actions. CLI11 lives in this one file
// because it is slow to compile.
#include "cmd/commands.h"

#include <CLI/CLI.hpp>

#include <csignal>

#include <cstdio>
#include <map>
#include <memory>

#include "strutil/quote.h"
#include "textextract/textextract.h"
#include "version.h"

namespace cmd {

namespace {

// Sub-command listings show the one-line help; a command's own help page shows its long help.
class LongHelpFormatter : public CLI::Formatter {
 public:
  void SetLong(const CLI::App* app, std::string text) { long_[app] = std::move(text); }
  std::string make_description(const CLI::App* app) const override {
    auto it = long_.find(app);
    if (it == long_.end()) return CLI::Formatter::make_description(app);
    return it->second + "\n\n";
  }

 private:
  std::map<const CLI::App*, std::string> long_;
};

struct Command {
  const char* name;
  const char* short_help;
  std::string long_help;
  int (*run)(const Args&);
  const char* argument = nullptr;  // the one positional argument it reads ("PATH", "[PATH]"), or none
};

std::vector<Command> CommandTable() {
  return {
      {"enumerate", "enumerate files at path",
       "enumerate will walk the directory hierarchy recursively starting at path\n"
       "recording the absolute path to every file in and under starting path\n"
       "into the Velmorandi local sqlite3 database (default velmorandi.db)\n"
       "\n"
       "The purpose of enumerate is to allow the user to have full fine-grained\n"
       "control to what files get scanned. You can skip files to be scanned by\n"
       "marking skip=true in the database.",
       runEnumerate, "PATH"},
      {"report", "generate report based on scan findings", "will generate various reports based on scan findings",
       runReport},
      {"scanfile", "scanfile scans a single file and returns PII found",
       "scanfile scans a single file and returns PII found", runScanfile, "PATH"},
      {"scan", "scan scans all files at path recursively",
       "scan scans all files at path recursively if path is given.\n"
       "If path is not given scan will scan all unscanned files enumerated\n"
       "in the local (velmorandi.db) database.\n"
       "\n"
       "By default scan will not scan files that have already been scanned.\n"
       "This allows you to pause and resume scans as well as scan only new\n"
       "content.",
       runScan, "[PATH]"},
      {"serve", "start local HTTP server to view reports", "will start a local HTTP server to view reports", runServe},
      {"textextract", "extract text of file", "will attempt to extract text from a file", runTextextract, "PATH"},
      {"update", "Update to latest version of Velmorandi", "Update to latest version of Velmorandi", runUpdate},
      {"version", "Print the version of Velmorandi", "Print the version of Velmorandi", runVersion},
  };
}

std::string RootLongHelp() {
  return std::string(
             "Velmorandi is a command line interface (CLI) that scans data looking for\n"
             "Personal Identifiable Information (PII) and other sensitive data for the purpose of:\n"
             "\n"
             " * Securing, encrypting, or redacting data\n"
             " * Assisting in incident analysis\n"
             " * Data Leak Prevention (DLP)\n"
             " * Data Compliance (GDPR, CCPA, etc)\n"
             "\n"
             " Velmorandi documentation is available at ") +
         kDocsURL;
}

// An argument the command would not read is refused rather than dropped, so `scan a b` does
// not pass for a scan of both. The arguments come from the user's shell and may hold anything.
bool argumentsFit(const Command& c, const Args& args) {
  const size_t most = c.argument != nullptr ? 1 : 0;
  if (args.size() <= most) return true;
  std::string extra;
  for (size_t i = most; i < args.size(); ++i) extra += " " + strutil::Quote(args[i]);
  if (most == 0) {
    std::fprintf(stderr, "Error: %s takes no arguments; not expected:%s\n", c.name, extra.c_str());
  } else {
    std::fprintf(stderr, "Error: %s takes at most one argument (velmorandi %s %s); not expected:%s\n", c.name, c.name,
                 c.argument, extra.c_str());
  }
  return false;
}

}  // namespace

int runVersion(const Args&) {
  std::printf("Velmorandi %s\n", velmorandi::kVersion);
  return 0;
}

int Execute(int argc, char** argv) {
  auto formatter = std::make_shared<LongHelpFormatter>();
  CLI::App app{"Velmorandi is a PII search tool", "velmorandi"};
  app.formatter(formatter);
  formatter->SetLong(&app, RootLongHelp());
  app.require_subcommand(0, 1);

  const std::vector<Command> table = CommandTable();
  std::vector<std::pair<CLI::App*, Args>> subs;
  subs.reserve(table.size());
  for (const Command& c : table) {
    CLI::App* sub = app.add_subcommand(c.name, c.short_help);
    sub->formatter(formatter);
    formatter->SetLong(sub, c.long_help);
    subs.emplace_back(sub, Args{});
  }
  // Positional arguments only; a sub-command reads at most one, and more are refused below.
  for (auto& [sub, args] : subs) sub->add_option("args", args, "positional arguments");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A help request ends parsing with a success code; the help of the chosen command is shown.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    // The message quotes the argument it refuses, which may be a file name the shell expanded.
    const std::string message = strutil::Escape(e.what());
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    std::fputs(app.help().c_str(), stderr);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }

  for (size_t i = 0; i < subs.size(); ++i) {
    if (!subs[i].first->parsed()) continue;
    if (!argumentsFit(table[i], subs[i].second)) return 1;
    return table[i].run(subs[i].second);
  }
  return runRoot({});
}

int Main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe or socket fails instead of ending the process
  // Allocator settings, one OpenMP thread per OCR engine (read when the OCR library is
  // opened) and the warm PDF pool, before any thread starts.
  textextract::PrepareProcess(argc, argv);
  return Execute(argc, argv);
}

}  // namespace cmd
