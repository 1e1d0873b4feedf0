/*
 * Opens stdio streams that turn DOS text into C text and back. Each stream is an fopencookie
 * stream over a heap-allocated TextFile, whose bytes come from or go to a descriptor or a
 * callback. Reading drops the carriage return of a CR LF pair and stops at 0x1A; writing puts a
 * carriage return before every line feed and can turn code page 437 into UTF-8. A write error is
 * remembered until fclose, where it decides whether a replacement or a sink is committed.
 */
#include "platform/text_mode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_error.h"
#include "platform/host/host_paths.h"

namespace zivo {

namespace {

// State behind one stream, owned by it from open_stream until text_close. The unread input is
// raw[raw_pos] up to raw[raw_length].
struct TextFile {
    int fd = -1;
    std::function<long(char *, std::size_t)> source;      // read instead of fd when set
    std::function<bool(const char *, std::size_t)> sink;  // written instead of fd when set
    std::function<bool(bool whole)> finish;               // closes a sink: commits what it got when whole
    std::string host_path;
    bool replacing = false;  // replacement holds fd
    host::Replacement replacement;
    int write_error = 0;  // the first, which dooms the replacement
    bool utf8 = false;    // code page 437 written as UTF-8
    // Kept between reads, as a CR may be the last byte of one block and its LF the first of the
    // next.
    bool carriage_return_held = false;
    bool at_end = false;
    std::size_t raw_pos = 0;
    std::size_t raw_length = 0;
    char raw[4096];
};

ssize_t text_read(void *cookie, char *buffer, std::size_t size) {
    TextFile &file = *static_cast<TextFile *>(cookie);
    std::size_t out = 0;
    while (out < size && !file.at_end) {
        if (file.raw_pos == file.raw_length) {
            // Hands over what is ready rather than block for more. With nothing ready it must read
            // on, since returning 0 would mean end of file: a block holding only a CR yields no
            // byte yet.
            if (out > 0) break;
            ssize_t got;
            if (file.source) {
                got = file.source(file.raw, sizeof file.raw);
            } else {
                do got = ::read(file.fd, file.raw, sizeof file.raw);
                while (got < 0 && errno == EINTR);
            }
            if (got < 0) return -1;
            if (got == 0) {
                // No LF can follow any more, so the held CR is a plain character. There is room,
                // as out is 0 here.
                if (file.carriage_return_held) buffer[out++] = '\r';
                file.carriage_return_held = false;
                file.at_end = true;
                break;
            }
            file.raw_pos = 0;
            file.raw_length = static_cast<std::size_t>(got);
        }
        const char c = file.raw[file.raw_pos];
        if (file.carriage_return_held) {
            file.carriage_return_held = false;
            if (c != '\n') {
                buffer[out++] = '\r';
                // c is not consumed: the next pass, or the next call if the buffer is now full,
                // handles it. So CR CR LF gives CR LF: the first CR goes out alone, the second is
                // held and dropped before the LF.
                continue;
            }
        }
        ++file.raw_pos;
        if (c == '\x1a') {
            file.at_end = true;
        } else if (c == '\r') {
            file.carriage_return_held = true;
        } else {
            buffer[out++] = c;
        }
    }
    return static_cast<ssize_t>(out);
}

ssize_t text_write(void *cookie, const char *buffer, std::size_t size) {
    TextFile &file = *static_cast<TextFile *>(cookie);
    const bool written = file.sink
                             ? file.write_error == 0 && write_text_mode_to(file.sink, buffer, size, file.utf8)
                             : write_text_mode(file.fd, buffer, size, file.utf8);
    // Counts the caller's bytes, not the longer converted output, because stdio tracks its own
    // buffer by this number.
    if (written) return static_cast<ssize_t>(size);
    // Never left at 0 after a failure, as text_close takes 0 to mean that all was written.
    if (file.write_error == 0) file.write_error = errno != 0 ? errno : EIO;
    return -1;
}

// The open streams, for stream_file.
std::vector<std::pair<std::FILE *, TextFile *>> open_streams;

void forget_stream(const TextFile *file) {
    std::erase_if(open_streams, [file](const auto &entry) { return entry.second == file; });
}

// Runs from fclose after stdio has flushed its buffer, so write_error also covers the last bytes.
int text_close(void *cookie) {
    TextFile *file = static_cast<TextFile *>(cookie);
    forget_stream(file);
    int result = 0;
    if (file->finish) {
        result = file->finish(file->write_error == 0) ? 0 : -1;
    } else if (!file->replacing) {
        result = file->fd >= 0 ? ::close(file->fd) : 0;
    } else {
        if (!host::commit_replacement(file->replacement, file->write_error == 0)) {
            // An earlier write error is reported in preference to errno, which then says nothing
            // about the cause.
            fail_with(
                dos_error_of(file->write_error != 0 ? file->write_error : errno, error_disk_full));
            result = -1;
        }
        host::forget_listings();
    }
    delete file;
    return result;
}

// Takes ownership of file even on failure: the descriptor, replacement or sink is then given up
// and nullptr returned.
std::FILE *open_stream(TextFile *file, const char *mode) {
    cookie_io_functions_t functions{};
    functions.close = text_close;
    if (mode[0] == 'r')
        functions.read = text_read;
    else
        functions.write = text_write;
    std::FILE *stream = ::fopencookie(file, mode[0] == 'r' ? "r" : "w", functions);
    if (stream == nullptr) {
        if (file->finish) {
            file->finish(false);
        } else if (file->replacing) {
            host::abandon_replacement(file->replacement);
        } else if (file->fd >= 0) {
            ::close(file->fd);
        }
        delete file;
        return nullptr;
    }
    open_streams.emplace_back(stream, file);
    return stream;
}

}  // namespace

// Returns the bytes written, fewer than size after an error. A write of 0 also ends the loop,
// which could otherwise spin forever.
std::size_t write_until_error(int fd, const char *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

bool write_all(int fd, const char *data, std::size_t size) {
    return write_until_error(fd, data, size) == size;
}

bool write_text_mode_to(const std::function<bool(const char *, std::size_t)> &emit, const char *buffer,
                        std::size_t size, bool utf8) {
    char out[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // One input byte makes at most three output bytes. At used 4093 they just fit in 4096; at
        // 4094 the block is sent first.
        if (used + 3 > sizeof out) {
            if (!emit(out, used)) return false;
            used = 0;
        }
        const auto byte = static_cast<unsigned char>(buffer[i]);
        // An existing CR is kept as well: CR LF goes out as CR CR LF, which text_read turns back
        // into CR LF.
        if (byte == '\n') {
            out[used++] = '\r';
            out[used++] = '\n';
        } else if (utf8 && byte >= 0x80) {
            used += cp437_to_utf8(byte, out + used);
        } else {
            out[used++] = static_cast<char>(byte);
        }
    }
    return used == 0 || emit(out, used);
}

bool write_text_mode(int fd, const char *buffer, std::size_t size, bool utf8) {
    return write_text_mode_to(
        [fd](const char *data, std::size_t length) { return write_all(fd, data, length); }, buffer, size,
        utf8);
}

std::FILE *text_mode_stream(int fd, const char *mode) {
    TextFile *file = new TextFile;
    file->fd = fd;
    return open_stream(file, mode);
}

std::FILE *text_mode_reader(std::function<long(char *, std::size_t)> source) {
    TextFile *file = new TextFile;
    file->source = std::move(source);
    return open_stream(file, "r");
}

std::FILE *text_mode_writer(std::function<bool(const char *, std::size_t)> sink,
                            std::function<bool(bool whole)> finish) {
    TextFile *file = new TextFile;
    file->sink = std::move(sink);
    file->finish = std::move(finish);
    return open_stream(file, "w");
}

std::FILE *replacement_stream(host::Replacement &replacement, bool utf8) {
    TextFile *file = new TextFile;
    file->utf8 = utf8;
    // The descriptor and path are copied before the move empties the source. The caller's object
    // is then reset, leaving the stream as the one owner.
    file->fd = replacement.fd;
    file->host_path = replacement.target;
    file->replacing = true;
    file->replacement = std::move(replacement);
    replacement = host::Replacement{};
    return open_stream(file, "w");
}

// Returns -1 for an unknown stream, leaving host_path alone, and also for a stream over callbacks,
// which has no descriptor. The path is empty unless the stream came from replacement_stream.
int stream_file(std::FILE *stream, std::string &host_path) {
    for (const auto &[open, file] : open_streams) {
        if (open != stream) continue;
        host_path = file->host_path;
        return file->fd;
    }
    return -1;
}

}  // namespace zivo
