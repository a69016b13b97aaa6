// Standard input for the dialogue, read in blocks. A UTF-8 byte order mark
// at the very start is skipped; UTF-16 and UTF-32 marked by their byte
// order marks are read as text and handed on as UTF-8; and what was read
// ahead but not used can be handed back, so that the next program reading
// the same file starts with the first unused byte.
//
// The reads go through the environment, so that a test can deliver the
// input in pieces of its choosing.
//
// At a console (a terminal on a system with console windows, Windows) the
// input ends where a Ctrl-Z is typed at the start of a line: the rest of
// that line is not read. A Ctrl-Z anywhere else in a line is a character
// like any other, also in a line longer than one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

#include "platform/environment.h"
#include "text/utf16_32.h"

// How long a read waits for a non-blocking input that has nothing yet
// before it asks again, in milliseconds.
constexpr int kInputPauseMs = 10;

// The most bytes handed back to the input at once: no buffer holds a
// gigabyte, so a larger count is a mistake, not something to seek by.
constexpr std::size_t kMostUnread = std::size_t{1} << 30;

// The bytes EF BB BF: U+FEFF written in UTF-8 first, as some editors and
// shells on Windows do.
constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// The input in blocks of up to 16 KiB. The end, once met, stays: a terminal
// is not asked again after Ctrl-D. A read that fails throws ConsoleError
// ("cannot read standard input: REASON"); what was taken before it stays
// taken.
//
// The first bytes of the input say how it is encoded, however the reads
// split them:
// - EF BB BF (kByteOrderMark) are skipped, and the rest is bytes;
// - FF FE or FE FF mark UTF-16, little- or big-endian (as Windows
//   PowerShell 5.1's > and Out-File write it): the mark is skipped, and
//   the rest is decoded and handed on as UTF-8, in constant memory;
// - FF FE 00 00 or 00 00 FE FF mark UTF-32, little- or big-endian (as
//   Out-File -Encoding utf32 writes it), read in the same way as UTF-16;
// - anything else, and part of a mark cut short by the end, is bytes.
// A mark anywhere else is part of the text. Where the source is a file
// that an earlier program read part of (read_input_start) and the file
// itself starts with a UTF-16 or UTF-32 mark, the rest of it is in that
// encoding too, so that the second session in such an answers file is read
// like the first.
//
// Text that cannot be decoded ends the reading where it stands: the text
// before it is handed on first, then the read throws ConsoleError
// "cannot read standard input: malformed UTF-16 at offset N: WHAT" (or
// UTF-32). N is where its first byte lies, counted from 0: in the file,
// when the source is one, else from the first byte this buffer read. WHAT
// is one of "unpaired surrogate U+D800" (UTF-16: a high surrogate not
// followed by a low one, or a low one alone), "invalid character U+110000"
// (UTF-32: a surrogate, or a value above U+10FFFF), "the input ends in the
// middle of a character" (bytes short of a whole unit last, or a high
// surrogate last) and "the input starts in the middle of a character" (a
// file continued at an offset that is not a multiple of the unit, 2 or 4
// bytes). Every later read throws the same, until pubsync() hands the input
// back.
//
// pubsync() hands the input that was read ahead but not yet taken back to
// the input (unread_input), counted in the input's own bytes, and
// forgets it, so that the next read, by this program or the next, starts
// with it; where the source cannot take it (a pipe, a terminal), it stays
// in the buffer and is read from there. It never fails.
class InputBuffer : public std::streambuf {
  public:
    explicit InputBuffer(const Environment& env)
        : env_(env),
          console_(env.console != nullptr && env.streams.is_terminal(StandardStream::input)) {}

    // How the input is encoded, as its byte order mark says.
    enum class Encoding { bytes, utf16, utf32 };

    // True once the input has shown itself to be UTF-16 or UTF-32, and what
    // it hands on is UTF-8 decoded from it.
    bool reads_text() const {
        return encoding_ != Encoding::bytes;
    }

    // Waits for a line to be typed after now, for a window that is held open
    // until Enter: what was read ahead, typed with the last answer, is
    // dropped, and an end of the input met earlier (a Ctrl-Z at a console)
    // no longer counts. Returns once a line break is read, or the input
    // ends, or a stop request ends the read (at a Windows console: Ctrl-C).
    // Throws ConsoleError when the input cannot be read.
    void wait_for_line();

  protected:
    int_type underflow() override;
    int sync() override;

  private:
    // Reads once into data_ from `have` on and adds what came to `have`;
    // at the end of the input sets ended_ instead.
    void read_more(std::size_t& have);

    // The first read: finds out how the input is encoded.
    int_type begin();

    // The bytes of a unit of the text: 2 for UTF-16, 4 for UTF-32.
    std::size_t unit() const {
        return encoding_ == Encoding::utf16 ? 2 : 4;
    }

    // underflow() for UTF-16 and UTF-32 input.
    int_type decode_more();

    [[noreturn]] void malformed(const std::string& what) const;

    const Environment& env_;
    const bool console_;        // a Ctrl-Z at the start of a line ends the input
    bool inside_line_ = false;  // the last read ended inside a line
    // The bytes as read. For text those from raw_at_ to raw_end_ are
    // still to be decoded, and offset_ is where data_[raw_at_] lies in the
    // input.
    char data_[16 * 1024];
    // Text input decoded: what is handed on.
    char text_[16 * 1024];
    bool at_start_ = true;  // nothing has been read yet
    bool ended_ = false;
    Encoding encoding_ = Encoding::bytes;
    ByteOrder order_ = ByteOrder::little_endian;
    bool misaligned_ = false;  // continued in the middle of a unit
    std::size_t raw_at_ = 0;
    std::size_t raw_end_ = 0;
    std::uint64_t offset_ = 0;
};
