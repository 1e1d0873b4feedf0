// The printer device "prn": the system's print queue.
#pragma once

#include <cstdio>

namespace zivo {

// Opens the printer for a report as DOS text mode does (each '\n' sent as a
// carriage return and a line feed). What is written is handed to the print
// queue (lpr, else lp, found along PATH) when the stream is closed; fclose
// fails when the queue refuses it. nullptr, writing nothing anywhere, when
// there is no print queue.
std::FILE *printer_open();

}  // namespace zivo
