// --brief: a line per pair of files, its path and what it is (identical,
// equivalent, different; same with --headers-only), the files in one folder
// only as diff lists them, then the summary. A line a pair, for grep and
// the like, as diff -q gives them.
#include "printers/printing.h"

namespace twinlens::cli {
namespace {

// "identical", "equivalent", "different", or by the rows alone "same".
const char* pair_word(const Result& result) {
  if (const std::optional<Verdict> verdict = result.verdict()) return verdict_key(*verdict);
  return result.status() == Status::Same ? "same" : "different";
}

class BriefPrinter : public Printer {
 public:
  explicit BriefPrinter(const OutputOptions& options) : options_(options) {}

  std::string results_text(const std::vector<Result>& results) const override {
    std::string out;
    for (const Result* result : results_read(results)) {
      if (options_.only_differences && result->status() == Status::Same) continue;
      out += result->files[0].path + " and " + result->files[1].path + ": " + pair_word(*result) +
             "\n";
    }
    return out;
  }

  std::string folder_start(const std::array<std::string, 2>&) const override { return ""; }

  std::string entry_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>& folders) const override {
    if (left_out(entry, options_)) return "";
    switch (entry.status) {
      case EntryStatus::Same:
        return entry.path + ": " + (entry.result.files.empty() ? "same" : pair_word(entry.result)) +
               "\n";
      case EntryStatus::Different:
        return entry.path + ": " +
               (entry.result.lone_pe_file() >= 0 ? "different" : pair_word(entry.result)) + "\n";
      case EntryStatus::OnlyIn:
        return only_in_text(entry, folders) + "\n";
      case EntryStatus::Skipped:
      case EntryStatus::Trouble:
        break;
    }
    return "";
  }

  void add_entry(EntryStatus, const std::string& text, std::string& out) override { out += text; }

  std::string folder_finish(const FolderSummary& summary) override {
    return summary_text(summary) + "\n";
  }

 private:
  const OutputOptions options_;
};

}  // namespace

std::unique_ptr<Printer> make_brief_printer(const OutputOptions& options) {
  return std::make_unique<BriefPrinter>(options);
}

}  // namespace twinlens::cli
