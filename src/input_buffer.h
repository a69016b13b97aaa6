// Standard input for the dialogue, read in blocks. A UTF-8 byte order mark
// at the very start is skipped, and what was read ahead but not used can be
// handed back, so that the next program reading the same file starts with
// the first unused byte.
//
// The reads go through an InputSource record, so that a test can deliver
// the input in pieces of its choosing.
#pragma once

#include <cstddef>
#include <streambuf>

#include "os.h"

// Where the bytes come from; each call has the contract of the os.h
// function of the same name, and is given `context`.
struct InputSource {
    void* context;
    IoResult (*read_input)(void* context, char* data, std::size_t capacity, std::size_t& got,
                           OsError& error);
    bool (*unread_input)(void* context, std::size_t count);
};

// The process's standard input, through the os.h functions; `reading` is
// what os_read_input keeps between reads, and must outlive the source.
InputSource standard_input(InputReading& reading);

// The bytes EF BB BF: U+FEFF written in UTF-8 first, as some editors and
// shells on Windows do.
constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// The input in blocks of up to 16 KiB. The end, once met, stays: a terminal
// is not asked again after Ctrl-D. A read that fails throws ConsoleError
// ("cannot read standard input: REASON"); what was taken before it stays
// taken.
//
// When the first bytes of the input are the three of kByteOrderMark they are
// skipped, however the reads split them; anywhere else, and when the input
// holds only part of them, they are bytes like any other.
//
// pubsync() hands the bytes that were read ahead but not yet taken back to
// the source (unread_input) and forgets them, so that the next read, by
// this program or the next, starts with them; where the source cannot take
// them (a pipe, a terminal), they stay in the buffer and are read from
// there. It never fails.
class InputBuffer : public std::streambuf {
  public:
    explicit InputBuffer(const InputSource& source) : source_(source) {}

  protected:
    int_type underflow() override;
    int sync() override;

  private:
    // Reads once into data_ from `have` on and adds what came to `have`;
    // at the end of the input sets ended_ instead.
    void read_more(std::size_t& have);

    const InputSource source_;
    char data_[16 * 1024];
    bool at_start_ = true;  // nothing has been read yet
    bool ended_ = false;
};
