#include "cli/folders.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cli/folder_tree.h"
#include "comparison/model.h"
#include "comparison/records.h"
#include "printers/record_lines.h"

namespace twinlens::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How many entries may wait to be printed: enough to keep the workers busy
// while the walk lists a folder, few enough that the folders they hold open
// stay well inside the open-files limit.
constexpr std::size_t kWindow = 256;
// Idle workers are woken when this many jobs wait for them, and a waiting
// writer when this many more are done.
constexpr std::size_t kWakeFor = 16;
constexpr std::size_t kPrintFor = 32;
// Standard output is written in pieces of about this size.
constexpr std::size_t kFlushSize = 256 * 1024;

struct Context {
  std::array<std::string, 2> folders;
  OutputOptions output;
  // Only its const side: the workers ask it for their entries' texts.
  const Printer& printer;
  // --show --records: each file's record, not pairs; paths come whole.
  bool records = false;
};

// One side of an entry: its directory entry and the folder it is in.
struct Side {
  std::shared_ptr<Folder> folder;
  FolderEntry entry;
};

// An entry ready to print: its text in the chosen format, and for trouble
// the line for standard error.
struct Output {
  EntryStatus status;
  std::string text;
  std::string message;
  std::optional<Verdict> verdict;       // a pair whose bytes were compared
  std::size_t signed_not_matching = 0;  // its files whose signature's digest does not match
};

// The files of one path to read and compare, or what the walk already
// knows about a path; printed in the order the walk made them.
struct Job {
  std::string path;
  std::array<std::optional<Side>, 2> files;
  // Records: a file named on the command line, opened by its path.
  bool argument = false;
  std::vector<Output> outputs;
  bool done = false;
};

Output output_of(const FolderEntryReport& entry, const Context& context) {
  Output output{entry.status, context.printer.entry_text(entry, context.folders), "",
                entry.result.verdict()};
  if (entry.result.contents) {
    for (bool mismatch : entry.result.contents->digest_mismatch) {
      output.signed_not_matching += mismatch ? 1 : 0;
    }
  }
  if (entry.status == EntryStatus::Trouble) {
    const auto side = static_cast<std::size_t>(entry.folder - 1);
    output.message = std::string(kProgramName) + ": " +
                     path_in_folder(context.folders[side], entry.path) + ": " + entry.reasons[side];
  }
  return output;
}

Output trouble_output(std::size_t side, const std::string& path, const std::string& reason,
                      const Context& context) {
  if (context.records) {
    return {EntryStatus::Trouble, "", std::string(kProgramName) + ": " + path + ": " + reason,
            std::nullopt};
  }
  FolderEntryReport entry;
  entry.status = EntryStatus::Trouble;
  entry.path = path;
  entry.folder = static_cast<int>(side + 1);
  entry.reasons[side] = reason;
  return output_of(entry, context);
}

// Reads the job's files and says what they are: a pair compared, a file in
// one folder only, no PE file, or trouble. A file that cannot be opened, or
// is a PE file whose section headers are cut short, is trouble, and then its
// partner is not reported on its own.
void describe_files(Job& job, const Context& context) {
  std::array<std::optional<FileReport>, 2> reports;
  bool trouble = false;
  // Open until the pair's bytes are compared.
  std::array<std::unique_ptr<FileReader>, 2> readers;
  for (std::size_t side = 0; side < 2; ++side) {
    if (!job.files[side]) continue;
    std::string reason;
    std::unique_ptr<FileReader>& reader = readers[side];
    reader = job.files[side]->folder->open_file(job.files[side]->entry, reason);
    if (!reader) {
      job.outputs.push_back(trouble_output(side, job.path, reason, context));
      trouble = true;
      continue;
    }
    reports[side] = read_file_report(path_in_folder(context.folders[side], job.path), *reader);
    if (is_pe_file(reports[side]->reading) && !reports[side]->complete()) {
      job.outputs.push_back(trouble_output(side, job.path, reports[side]->trouble, context));
      trouble = true;
    }
  }
  if (trouble) return;

  FolderEntryReport entry;
  entry.path = job.path;
  const auto pe = [&reports](std::size_t side) {
    return reports[side] && is_pe_file(reports[side]->reading);
  };
  if (!pe(0) && !pe(1)) {
    entry.status = EntryStatus::Skipped;
    for (std::size_t side = 0; side < 2; ++side) {
      if (reports[side]) entry.reasons[side] = reports[side]->trouble;
    }
  } else if (reports[0] && reports[1] && context.output.only_differences &&
             context.output.comparison.headers_only &&
             same_headers(reports[0]->reading, reports[1]->reading)) {
    // The same values in every field: no row can differ, and the pair is
    // left out of what is printed.
    entry.status = EntryStatus::Same;
  } else if (reports[0] && reports[1]) {
    entry.result = compare_files(std::move(*reports[0]), *readers[0], std::move(*reports[1]),
                                 *readers[1], context.output.comparison);
    if (entry.result.contents && !entry.result.contents->trouble.empty()) {
      job.outputs.push_back(trouble_output(0, job.path, entry.result.contents->trouble, context));
      return;
    }
    entry.result.lone_pe_file_differs = true;
    entry.status =
        entry.result.status() == Status::Same ? EntryStatus::Same : EntryStatus::Different;
  } else {
    const std::size_t side = reports[0] ? 0 : 1;
    entry.status = EntryStatus::OnlyIn;
    entry.folder = static_cast<int>(side + 1);
    entry.layout = reports[side]->layout();
  }
  job.outputs.push_back(output_of(entry, context));
}

// Records: the job's one file, read whole into its record.
void describe_record(Job& job, const Context& context) {
  std::unique_ptr<FileReader> reader;
  FileReport report;
  std::string reason;
  if (job.argument) {
    OpenFile open = open_file_report(job.path);
    reader = std::move(open.reader);
    report = std::move(open.report);
    report.path = printable_text(report.path);
    reason = report.trouble;
  } else {
    reader = job.files[0]->folder->open_file(job.files[0]->entry, reason);
    if (reader) report = read_file_report(job.path, *reader);
  }
  FileRecord record;
  if (!reader || !make_record(report, *reader, record, reason)) {
    job.outputs.push_back(
        trouble_output(0, job.argument ? printable_text(job.path) : job.path, reason, context));
    return;
  }
  job.outputs.push_back({EntryStatus::Same,
                         context.output.format == Format::Csv ? record_csv_line(record)
                                                              : record_json_line(record) + "\n",
                         "", std::nullopt});
}

void describe(Job& job, const Context& context) {
  if (context.records) {
    describe_record(job, context);
  } else {
    describe_files(job, context);
  }
  job.files = {};  // their folders need not stay open until the job is printed
}

// Writes the entries as they come, in order, and the summary; shows the
// walk's progress on a terminal.
class EntryWriter {
 public:
  EntryWriter(const Context& context, Printer& printer, const CommandStreams& streams,
              std::chrono::milliseconds progress_after)
      : streams_(streams),
        printer_(printer),
        out_terminal_(streams.out.terminal()),
        progress_(streams.err.terminal() && !context.output.silent),
        records_(context.records),
        progress_from_(Clock::now() + progress_after) {
    buffer_ = printer_.folder_start(context.folders);
    summary_.bytes_compared = !context.output.comparison.headers_only;
  }

  void print(Job& job) {
    for (Output& output : job.outputs) {
      summary_.count(output.status, output.verdict, output.signed_not_matching);
      ++entries_;
      if (!output.message.empty()) {
        // In order with what standard output has been given so far.
        flush();
        erase_progress();
        streams_.err.write(output.message + "\n");
      }
      printer_.add_entry(output.status, output.text, buffer_);
    }
    if (buffer_.size() >= kFlushSize) flush();
    show_progress();
  }

  // Nothing to print for now: a moment to write what is waiting.
  void idle() {
    if (out_terminal_) flush();
    show_progress();
  }

  const FolderSummary& finish() {
    buffer_ += printer_.folder_finish(summary_);
    flush();
    erase_progress();
    return summary_;
  }

 private:
  void flush() {
    if (buffer_.empty()) return;
    if (out_terminal_) erase_progress();
    streams_.out.write(buffer_);
    buffer_.clear();
  }

  void show_progress() {
    if (!progress_) return;
    const auto now = Clock::now();
    if (now < progress_from_ || now - shown_at_ < 100ms) return;
    shown_at_ = now;
    std::string line =
        std::string(kProgramName) + ": " + std::to_string(entries_) +
        (records_ ? " files so far"
                  : " entries so far, " + std::to_string(summary_.compared()) + " pairs compared");
    const std::size_t length = line.size();
    if (length < shown_length_) line.append(shown_length_ - length, ' ');
    streams_.err.write("\r" + line);
    shown_length_ = length;
  }

  void erase_progress() {
    if (shown_length_ == 0) return;
    streams_.err.write("\r" + std::string(shown_length_, ' ') + "\r");
    shown_length_ = 0;
  }

  const CommandStreams& streams_;
  Printer& printer_;
  FolderSummary summary_;
  std::string buffer_;
  std::size_t entries_ = 0;
  bool out_terminal_;
  bool progress_;
  bool records_;
  Clock::time_point progress_from_;
  Clock::time_point shown_at_{};
  std::size_t shown_length_ = 0;
};

// The walk hands jobs in in order; worker threads read and compare the
// files of the jobs that need it, several at once; the walk's thread prints
// the jobs from the front as they are done.
class Pipeline {
 public:
  Pipeline(const Context& context, EntryWriter& writer, unsigned workers)
      : context_(context), writer_(writer) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }

  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      walk_done_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void add(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (jobs_.size() >= kWindow) print_one(lock, true);
    jobs_.push_back(std::move(job));
    // Idle workers are woken for a few jobs at once, or when the walk is
    // about to take a while (wake_workers).
    if (idle_workers_ > 0 && jobs_.size() - next_ >= kWakeFor) work_ready_.notify_all();
    while (print_one(lock, false)) {
    }
  }

  // Before the walk lists a folder: what it has found is read meanwhile.
  void wake_workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_workers_locked();
  }

  // Prints every job left, once it is done.
  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_workers_locked();
    while (print_one(lock, true)) {
    }
  }

 private:
  void wake_workers_locked() {
    if (idle_workers_ > 0 && next_ < jobs_.size()) work_ready_.notify_all();
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (next_ < jobs_.size() && jobs_[next_].done) ++next_;
      if (next_ < jobs_.size()) {
        Job& job = jobs_[next_++];
        ++in_hand_;
        lock.unlock();
        describe(job, context_);
        lock.lock();
        job.done = true;
        --in_hand_;
        // A waiting writer is woken for a batch of jobs, or when the last
        // one in hand is done.
        if (writer_waiting_ && (++done_while_waiting_ == kPrintFor || in_hand_ == 0)) {
          job_done_.notify_one();
        }
      } else if (walk_done_) {
        return;
      } else {
        ++idle_workers_;
        work_ready_.wait(lock);
        --idle_workers_;
      }
    }
  }

  // Prints the front job if it is done, or with `wait` once it is; false
  // when there is nothing (more) to print.
  bool print_one(std::unique_lock<std::mutex>& lock, bool wait) {
    while (jobs_.empty() || !jobs_.front().done) {
      if (!wait || jobs_.empty()) return false;
      lock.unlock();
      writer_.idle();
      lock.lock();
      wake_workers_locked();
      if (!jobs_.front().done) {
        writer_waiting_ = true;
        done_while_waiting_ = 0;
        job_done_.wait_for(lock, 100ms);
        writer_waiting_ = false;
      }
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (next_ > 0) --next_;
    lock.unlock();
    writer_.print(job);
    lock.lock();
    return true;
  }

  const Context& context_;
  EntryWriter& writer_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<Job> jobs_;  // in the walk's order; the front is printed next
  std::size_t next_ = 0;  // the job in jobs_ that a worker takes next
  bool walk_done_ = false;
  // Who waits: a notification costs a system call, made only for a waiter.
  std::size_t idle_workers_ = 0;
  std::size_t in_hand_ = 0;  // jobs the workers are reading
  bool writer_waiting_ = false;
  std::size_t done_while_waiting_ = 0;
  std::vector<std::thread> workers_;
};

// Entries of the two sides with the same key: a name, followed by "/" for
// a folder, so that a file and a folder of one name are not paired, and so
// that the walk goes in the byte order of the paths it prints.
struct Pairing {
  std::string name;  // printable: the key without its "/"
  std::array<std::optional<FolderEntry>, 2> sides;
};

// A folder (a pair of folders, or a folder in one tree only) the walk is
// inside, with the entries still to visit.
struct Level {
  std::array<std::shared_ptr<Folder>, 2> folders;  // nullptr on a side it is absent from
  std::string path;
  std::vector<Pairing> entries;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(const Context& context, Pipeline& pipeline) : context_(context), pipeline_(pipeline) {}

  // Records: the one folder `root`, each file's path printed inside it.
  void run_records(const std::string& root) {
    root_ = root;
    std::string reason;
    std::array<std::shared_ptr<Folder>, 2> roots{open_folder_argument(root, reason), nullptr};
    if (!roots[0]) {
      trouble(0, "", reason);
      return;
    }
    if (enter(roots, "")) walk();
  }

  void run() {
    std::array<std::shared_ptr<Folder>, 2> roots;
    bool opened = true;
    for (std::size_t side = 0; side < 2; ++side) {
      std::string reason;
      roots[side] = open_folder_argument(context_.folders[side], reason);
      if (!roots[side]) {
        trouble(side, "", reason);
        opened = false;
      }
    }
    if (!opened || !enter(roots, "")) return;
    walk();
  }

 private:
  void walk() {
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.entries.size()) {
        stack_.pop_back();
        continue;
      }
      Pairing pairing = std::move(level.entries[level.next++]);
      // Copies: a visit may push a level and move this one.
      const std::array<std::shared_ptr<Folder>, 2> folders = level.folders;
      const std::string path =
          level.path.empty() ? pairing.name : level.path + kPathSeparator + pairing.name;
      visit(folders, path, pairing);
    }
  }

  // A path as the job carries it: inside the folders, or for records the
  // whole path as printed.
  std::string job_path(const std::string& path) const {
    return context_.records ? path_in_folder(root_, path) : path;
  }

  void trouble(std::size_t side, const std::string& path, const std::string& reason) {
    Job job;
    job.outputs.push_back(trouble_output(side, job_path(path), reason, context_));
    job.done = true;
    pipeline_.add(std::move(job));
  }

  void visit(const std::array<std::shared_ptr<Folder>, 2>& folders, const std::string& path,
             Pairing& pairing) {
    auto& sides = pairing.sides;
    bool any_trouble = false;
    for (std::size_t side = 0; side < 2; ++side) {
      if (sides[side] && sides[side]->kind == EntryKind::Trouble) {
        trouble(side, path, sides[side]->note);
        any_trouble = true;
      }
    }
    if (any_trouble) return;
    const auto is = [&sides](std::size_t side, EntryKind kind) {
      return sides[side] && sides[side]->kind == kind;
    };

    if (is(0, EntryKind::File) && is(1, EntryKind::File)) {
      Job job;
      job.path = path;
      for (std::size_t side = 0; side < 2; ++side) {
        job.files[side] = Side{folders[side], std::move(*sides[side])};
      }
      pipeline_.add(std::move(job));
      return;
    }
    if (is(0, EntryKind::Other) || is(1, EntryKind::Other)) {
      FolderEntryReport entry;
      entry.status = EntryStatus::Skipped;
      entry.path = path;
      for (std::size_t side = 0; side < 2; ++side) {
        if (is(side, EntryKind::Other)) entry.reasons[side] = sides[side]->note;
      }
      Job job;
      job.outputs.push_back(output_of(entry, context_));
      job.done = true;
      pipeline_.add(std::move(job));
    }
    // Folders on both sides, or a folder or file on one side only.
    std::array<std::shared_ptr<Folder>, 2> subfolders;
    bool any_folder = false;
    for (std::size_t side = 0; side < 2; ++side) {
      if (is(side, EntryKind::Folder)) {
        subfolders[side] = open_folder(side, *folders[side], *sides[side], path);
        if (!subfolders[side]) return;  // trouble, said; the other side is left too
        any_folder = true;
      } else if (is(side, EntryKind::File)) {
        Job job;
        job.path = job_path(path);
        job.files[side] = Side{folders[side], std::move(*sides[side])};
        pipeline_.add(std::move(job));
      }
    }
    if (any_folder) enter(subfolders, path);
  }

  std::shared_ptr<Folder> open_folder(std::size_t side, Folder& parent, const FolderEntry& entry,
                                      const std::string& path) {
    std::string reason;
    std::shared_ptr<Folder> folder = parent.open_folder(entry, reason);
    if (!folder) {
      trouble(side, path, reason);
      return nullptr;
    }
    for (const Level& level : stack_) {
      if (level.folders[side] && level.folders[side]->identity() == folder->identity()) {
        trouble(side, path, "recursive directory loop");
        return nullptr;
      }
    }
    return folder;
  }

  // Lists the folders and puts them on the stack; false when a side could
  // not be listed (trouble, said).
  bool enter(const std::array<std::shared_ptr<Folder>, 2>& folders, const std::string& path) {
    pipeline_.wake_workers();
    std::array<std::vector<std::pair<std::string, FolderEntry>>, 2> sides;
    for (std::size_t side = 0; side < 2; ++side) {
      if (!folders[side]) continue;
      std::vector<FolderEntry> entries;
      std::string reason;
      if (!folders[side]->list(entries, reason)) {
        trouble(side, path, reason);
        return false;
      }
      sides[side].reserve(entries.size());
      for (FolderEntry& entry : entries) {
        std::string name = printable_name(entry.name);
        if (entry.kind == EntryKind::Folder) name += '/';
        sides[side].emplace_back(std::move(name), std::move(entry));
      }
      std::sort(sides[side].begin(), sides[side].end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    Level level{folders, path, {}, 0};
    level.entries.reserve(std::max(sides[0].size(), sides[1].size()));
    std::size_t i = 0, j = 0;
    while (i < sides[0].size() || j < sides[1].size()) {
      Pairing pairing;
      const bool one =
          i < sides[0].size() && (j == sides[1].size() || sides[0][i].first <= sides[1][j].first);
      const bool two =
          j < sides[1].size() && (i == sides[0].size() || sides[1][j].first <= sides[0][i].first);
      pairing.name = std::move(one ? sides[0][i].first : sides[1][j].first);
      if (one) pairing.sides[0] = std::move(sides[0][i++].second);
      if (two) pairing.sides[1] = std::move(sides[1][j++].second);
      if (!pairing.name.empty() && pairing.name.back() == '/') pairing.name.pop_back();
      level.entries.push_back(std::move(pairing));
    }
    stack_.push_back(std::move(level));
    return true;
  }

  const Context& context_;
  Pipeline& pipeline_;
  std::vector<Level> stack_;
  std::string root_;  // records: the folder argument walked
};

unsigned worker_count(const CommandStreams& streams) {
  return streams.workers > 0 ? streams.workers : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int compare_folders(const std::array<std::string, 2>& folders, const OutputOptions& output,
                    Printer& printer, const CommandStreams& streams) {
  const Context context{folders, output, printer};
  EntryWriter writer(context, printer, streams, streams.progress_after);
  {
    Pipeline pipeline(context, writer, worker_count(streams));
    Walk(context, pipeline).run();
    pipeline.drain();
  }
  const FolderSummary& summary = writer.finish();
  if (summary.trouble > 0) return static_cast<int>(Status::Trouble);
  return summary.different > 0 || summary.only_in > 0 ? static_cast<int>(Status::Different) : 0;
}

int show_records(const std::vector<std::string>& arguments, const OutputOptions& output,
                 Printer& printer, const CommandStreams& streams) {
  const Context context{{}, output, printer, /*records=*/true};
  EntryWriter writer(context, printer, streams, streams.progress_after);
  {
    Pipeline pipeline(context, writer, worker_count(streams));
    for (const std::string& argument : arguments) {
      if (names_folder(argument)) {
        Walk(context, pipeline).run_records(argument);
      } else {
        Job job;
        job.path = argument;
        job.argument = true;
        pipeline.add(std::move(job));
      }
    }
    pipeline.drain();
  }
  return writer.finish().trouble > 0 ? static_cast<int>(Status::Trouble) : 0;
}

}  // namespace twinlens::cli
