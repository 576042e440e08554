#include "vorn/framing.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "vorn/unique_token.hpp"

namespace vorn {
namespace {

// Messages are read and written in pieces of this size, so memory stays flat for any size;
// one that fits is read once and written in one piece.
constexpr std::size_t kPiece = 64 * 1024;
// Records put in place since the last flush are flushed at the latest after this many, or once
// the oldest has waited this long: what a crash can make the next listener deliver again.
constexpr std::size_t kRecordsPerFlush = 64;
constexpr auto kLongestUnflushed = std::chrono::milliseconds(50);
// The record made ahead is every record's file for this long from its first record, or this many
// records, then a fresh one is made: records are names of one empty file, since making a file costs
// the disk far more than giving one another name (and on a file system without a journal, whose
// search for a free inode skips the recently deleted, a thousand times more). All of a file's names
// share its time, the last delivery's: at most a second off, where the retention counts hours.
constexpr auto kRecordFileLife = std::chrono::seconds(1);
constexpr std::size_t kRecordsPerFile = 1000;

using Kind = FrameOutcome::Kind;

FrameOutcome stuck(const std::error_code& error) { return {Kind::stuck, error, error.message()}; }

}  // namespace

StandardOutput::StandardOutput(std::function<bool()> stop_requested)
    : stop_requested_(std::move(stop_requested)) {}

std::error_code StandardOutput::write(std::string_view bytes) {
  std::size_t written = 0;
  const auto error = platform::write_standard_output(
      bytes, [this] { return give_up(); }, &written);
  cut_short_ = error && written > 0;
  return error;
}

// The loop starts no frame once stopped: what waits here is the rest of the one in progress.
bool StandardOutput::give_up() {
  if (!stop_requested_()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!stopped_at_) stopped_at_ = now;
  return now - *stopped_at_ >= kFinishFrame;
}

Framer::Framer(const ListenerDirectory& directory, Output& out)
    : directory_(directory),
      paths_(directory.paths()),
      out_(out),
      delivered_(paths_.delivered),
      record_ahead_path_(paths_.record_ahead(unique_token())) {}

Framer::~Framer() {
  try {
    flush_records();
  } catch (const std::exception&) {
    // On the way out: records that did not reach the disk only repeat messages after a crash.
  }
  directory_.discard(record_ahead_);
}

FrameOutcome Framer::deliver(const std::string& name) {
  // A record that cannot be read holds the message back like one that cannot be read: it
  // may have been delivered, and it is said and tried again rather than given twice.
  try {
    if (delivered_.contains(name)) return {Kind::dropped};
  } catch (const std::filesystem::filesystem_error& error) {
    return {Kind::stuck, error.code(),
            "cannot tell whether it was delivered: " + error.code().message()};
  }
  platform::RegularFileReader reader(paths_.inbox / platform::path_from_utf8(name));
  if (reader.error() == std::errc::no_such_file_or_directory) return {Kind::dropped};
  if (reader.error() == platform::FileError::not_regular) return {Kind::not_regular};
  if (!reader) return stuck(reader.error());
  // A file written in place is framed once its writer has closed it, never half-written.
  if (reader.being_written()) return {Kind::being_written};
  // First all of it, at the size the system gave: only a whole message is framed.
  const auto size = reader.size();
  const bool fits = size < kPiece;
  buffer_.resize(fits ? static_cast<std::size_t>(size) + 1 : kPiece);
  const auto total = read_through(reader, size, fits);
  if (!reader) return stuck(reader.error());
  if (total != size) {
    return {Kind::stuck,
            {},
            "it holds " + std::string{total > size ? "more" : "fewer"} + " bytes than the " +
                std::to_string(size) + " its size says"};
  }
  // The record is made before anything is printed: a record that cannot be made stops the
  // delivery with its own reason, and no message is printed again and again.
  try {
    if (!record_ahead_fresh()) make_record_ahead();
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::no_space_on_device) throw;
    return {Kind::no_space, error.code(), error.what()};
  }
  // Made, but outside `delivered/`: whether it can move in there (a directory gone, made
  // read-only, or another file system mounted on it) is known only by asking.
  const auto marker = delivered_.marker(name);
  record_ahead_->check_place(marker);
  frame_began_ = false;
  const auto written = write_frame(reader, name, size, fits);
  // Kept until the frame is out, since giving it back takes longer than reading the message.
  reader.let_writers_in();
  if (written) {
    return {.kind = Kind::output_failed, .error = written, .cut = frame_began_ || out_.cut_short()};
  }
  // Flushed with the records of the messages that waited with this one (see flush_records).
  if (directory_.link_as(*record_ahead_, marker)) {
    if (records_on_file_++ == 0) first_record_on_file_ = std::chrono::steady_clock::now();
  } else {
    directory_.commit_as(std::move(record_ahead_), marker, platform::Flush::later);
  }
  const auto now = std::chrono::steady_clock::now();
  if (unflushed_++ == 0) oldest_unflushed_ = now;
  if (unflushed_ >= kRecordsPerFlush || now - oldest_unflushed_ >= kLongestUnflushed) {
    flush_records();
  }
  return {Kind::delivered};
}

void Framer::flush_records() {
  if (unflushed_ == 0) return;
  platform::sync_directory(paths_.delivered);
  unflushed_ = 0;
}

void Framer::prepare_record() noexcept {
  if (record_ahead_fresh()) return;
  try {
    make_record_ahead();
  } catch (const std::exception&) {
  }
}

void Framer::drop_prepared_record() noexcept { directory_.discard(record_ahead_); }

void Framer::clear_dead_records() const {
  std::error_code error;
  for (std::filesystem::directory_iterator entries(paths_.dir, error), end;
       !error && entries != end; entries.increment(error)) {
    const auto& file = entries->path();
    std::error_code unreadable;
    if (file == record_ahead_path_ ||
        !is_record_ahead_name(platform::path_to_utf8(file.filename())) ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, unreadable))) {
      continue;
    }
    // One that a listener still holds is its own to commit or remove.
    std::error_code ignored;
    directory_.remove_unless_held(file, ignored);
  }
}

// One that no record names yet stays fresh however long it waits: its time is set as it is
// put in place.
bool Framer::record_ahead_fresh() const {
  return record_ahead_ &&
         (records_on_file_ == 0 ||
          (records_on_file_ < kRecordsPerFile &&
           std::chrono::steady_clock::now() - first_record_on_file_ < kRecordFileLife));
}

// Throws std::system_error.
void Framer::make_record_ahead() {
  // The old one first: it leaves its name as it goes, which the new one takes. Records that
  // name its file keep it.
  directory_.discard(record_ahead_);
  record_ahead_ = directory_.make_pending(record_ahead_path_, record_ahead_path_);
  records_on_file_ = 0;
}

// Reads `reader` to its end, or to one byte past `size`: how many bytes it gave before its end
// or a failure (then reader.error() says why). When `fits`, the bytes stay in buffer_.
std::uint64_t Framer::read_through(platform::RegularFileReader& reader, std::uint64_t size,
                                   bool fits) {
  std::uint64_t total = 0;
  for (;;) {
    const auto into = std::span(buffer_).subspan(fits ? static_cast<std::size_t>(total) : 0);
    const auto got = reader.read(into);
    total += got;
    // A regular file reads short only at its end: no read that gives nothing to learn that.
    if (got < into.size() || total > size) return total;
  }
}

// Writes the frame of a message read_through found whole; the output's error.
std::error_code Framer::write_frame(platform::RegularFileReader& reader, const std::string& name,
                                    std::uint64_t size, bool fits) {
  const auto header = "MESSAGE " + name + " " + std::to_string(size) + "\n";
  if (fits) {
    std::string frame = header;
    frame.append(buffer_.data(), static_cast<std::size_t>(size));
    frame += '\n';
    return out_.write(frame);
  }
  if (const auto error = out_.write(header)) return error;
  frame_began_ = true;
  // The body goes out at its reader's pace: writers are not held back that long.
  reader.let_writers_in();
  if (const auto error = stream_body(reader, name, size)) return error;
  return out_.write("\n");
}

// Writes a large message's body, read again piece by piece; the output's error. Once the header
// is out, a read that fails or finds other bytes leaves the output broken: there is no taking it
// back.
std::error_code Framer::stream_body(platform::RegularFileReader& reader, const std::string& name,
                                    std::uint64_t size) {
  std::uint64_t total = 0;
  if (reader.rewind()) {
    while (total < size) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - total));
      const auto got = reader.read(std::span(buffer_).first(want));
      if (got == 0) break;
      if (const auto error = out_.write({buffer_.data(), got})) return error;
      total += got;
    }
  }
  if (total != size) {
    throw std::runtime_error("message " + name + " changed while it was written out (" +
                             (reader ? std::string{"it got shorter"} : reader.error().message()) +
                             "); the output is broken and it stays undelivered");
  }
  return {};
}

}  // namespace vorn
