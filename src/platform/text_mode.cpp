#include "platform/text_mode.h"

#include <unistd.h>

#include <cerrno>

namespace zivo {

namespace {

struct TextFile {
    int fd = -1;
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
            if (out > 0) break;
            ssize_t got;
            do got = ::read(file.fd, file.raw, sizeof file.raw);
            while (got < 0 && errno == EINTR);
            if (got < 0) return -1;
            if (got == 0) {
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
    const TextFile &file = *static_cast<TextFile *>(cookie);
    return write_text_mode(file.fd, buffer, size) ? static_cast<ssize_t>(size) : -1;
}

int text_close(void *cookie) {
    TextFile *file = static_cast<TextFile *>(cookie);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

}  // namespace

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

bool write_text_mode(int fd, const char *buffer, std::size_t size) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (buffer[i] != '\n') continue;
        if (!write_all(fd, buffer + start, i - start) || !write_all(fd, "\r\n", 2)) return false;
        start = i + 1;
    }
    return write_all(fd, buffer + start, size - start);
}

std::FILE *text_mode_stream(int fd, const char *mode) {
    cookie_io_functions_t functions{};
    functions.close = text_close;
    if (mode[0] == 'r')
        functions.read = text_read;
    else
        functions.write = text_write;
    TextFile *file = new TextFile;
    file->fd = fd;
    std::FILE *stream = ::fopencookie(file, mode[0] == 'r' ? "r" : "w", functions);
    if (stream == nullptr) text_close(file);
    return stream;
}

}  // namespace zivo
