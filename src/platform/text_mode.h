// Inside the platform only: writing to host files, and DOS text mode over a
// host file descriptor.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/host/replace.h"

namespace zivo {

// Writes the bytes to fd, going on after interruptions, until all are written
// or an error stops it. Returns how many were written.
std::size_t write_until_error(int fd, const char *data, std::size_t size);

// Writes every byte to fd, going on after interruptions; false on an error.
bool write_all(int fd, const char *data, std::size_t size);

// Writes the bytes with each '\n' as a carriage return and a line feed; with
// utf8, each code page 437 byte from 128 up as the UTF-8 form of its glyph.
// The bytes below 128 stay as they are: ASCII text, and controls such as the
// line ends, tab and form feed, which a text file holds as controls.
bool write_text_mode(int fd, const char *buffer, std::size_t size, bool utf8 = false);

// A stream over fd in DOS text mode, which then owns fd and closes it. "r"
// reads carriage return and line feed as '\n' and stops at Ctrl-Z; "w"
// writes each '\n' as a carriage return and a line feed. nullptr, fd closed,
// when no stream can be made.
std::FILE *text_mode_stream(int fd, const char *mode);

// Text mode into any sink of bytes; false as soon as the sink fails.
bool write_text_mode_to(const std::function<bool(const char *, std::size_t)> &emit, const char *buffer,
                        std::size_t size, bool utf8);

// A "w" text-mode stream (code page 437 bytes, CR LF line ends) into a sink
// of raw bytes; fclose calls finish with whether every write succeeded, and
// fails when it returns false.
std::FILE *text_mode_writer(std::function<bool(const char *, std::size_t)> sink,
                            std::function<bool(bool whole)> finish);

// A "r" text-mode stream over a source of raw bytes, which gives how many
// it put in the buffer, 0 at the end and -1 on an error.
std::FILE *text_mode_reader(std::function<long(char *, std::size_t)> source);

// A text-mode stream that writes the replacement's temporary file (its text
// as write_text_mode writes it with utf8) and owns the replacement: fclose
// commits it when every write succeeded and abandons it otherwise, and then
// gives EOF with the DOS error code left (error_disk_full for a full disk).
// nullptr, the replacement abandoned, when no stream can be made.
std::FILE *replacement_stream(host::Replacement &replacement, bool utf8);

// The descriptor of the host file that an open stream of these two is on,
// and its host path (a replacement's target); -1 for another stream.
int stream_file(std::FILE *stream, std::string &host_path);

}  // namespace zivo
