/*
 * Writes the listing as text to a file, to the printer or to the scratch file for the user's batch
 * file. write_report leads: it settles the target, opens report_file, writes the header, a line
 * for each entry and the totals, and closes the stream. The put functions write through
 * report_file and note a failure in write_failed, which is judged once, after closing. The report
 * name, the printer flag and the line buffer are globals shared between the steps, so their order
 * matters.
 */
#include <cctype>
#include <cstdio>
#include <cstring>

#include "actions/actions.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "platform/printer.h"
#include "platform/scan_codes.h"
#include "screen/entry_texts.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr const char *scratch_file = "zivouser.fil";
constexpr const char *user_batch = "zivouser.bat";

// Set only from the opening to the closing in write_report; the put functions need it to be open.
std::FILE *report_file = nullptr;
// Once set it stays set until the next report starts, so one failed line spoils the whole report.
bool write_failed = false;

template <typename... Values>
void put_line(const char *format, Values... values) {
    int written;
    // Without values the text goes through fputs, which gives % no special meaning. Neither call
    // adds a line end, so it is written separately below.
    if constexpr (sizeof...(Values) == 0)
        written = std::fputs(format, report_file);
    else
        written = std::fprintf(report_file, format, values...);
    if (written < 0 || std::fputc('\n', report_file) == EOF) write_failed = true;
}

void put_form_feed() {
    if (std::fputc(12, report_file) == EOF) write_failed = true;
}

void report_problem(const char *text) { message_box(text); }

void report_problem_with(const char *before, const char *name, const char *after) {
    message_box_with(before, name, after, false);
}

// Why a report file could not be opened, by the DOS error of the open.
void report_open_problem(const char *name) {
    const std::int16_t error = dos_extended_error();
    char text[128];
    // A text for an error of the drive itself goes before the general ones below.
    if (dos_drive_error_text(name, error, text, sizeof text)) {
        report_problem(text);
        return;
    }
    switch (error) {
        case error_cannot_make:
            report_problem_with("No temporary file can be made beside ", name, ": nothing written.");
            break;
        case error_not_a_file:
            report_problem_with("", name, " is not a regular file: nothing written.");
            break;
        default:
            report_problem_with("Cannot write ", name, ": no report written.");
            break;
    }
}

// When something has the name already: a question before it is replaced,
// and a refusal for what cannot be replaced. The mode to open the report
// with: "w" to replace, "x" for a name that is free, nullptr for none.
const char *mode_for(const char *name) {
    std::uint16_t attributes = 0;
    // A name whose attributes cannot be read counts as free, and no question is asked.
    if (!dos_get_attributes(name, &attributes)) return "x";
    if ((attributes & (attr_directory | attr_read_only)) != 0) {
        report_problem_with("Cannot write ", name, ": no report written.");
        return nullptr;
    }
    if ((attributes & attr_system) != 0) {
        report_problem_with("", name, " is not a regular file: nothing written.");
        return nullptr;
    }
    char host[path_size];
    // The question names the host file; the DOS name stands in when there is no host path to show.
    if (!dos_host_path(name, host, sizeof host)) std::snprintf(host, sizeof host, "%s", name);
    return message_box_with("Overwrite ", host, " (Yes/No)? ", true) == scan_y ? "w" : nullptr;
}

void format_entry_line(FileEntry &entry) {
    make_entry_texts(entry);
    const bool directory = is_directory(entry);
    // The precisions cut each text to its column, so a long one cannot push the rest aside. For a
    // directory, cluster_text takes the place of both total and waste.
    std::snprintf(line_buffer, line_buffer_size,
                  "    %-8.8s %-3.3s%c  %9.9s %9.9s %9.9s  %-5.1f  %6.6s   %8.8s", entry.name, entry.ext,
                  entry.flag_char, entry.size_text, directory ? cluster_text : entry.total_text,
                  directory ? cluster_text : entry.waste_text, static_cast<double>(shown_efficiency(entry)),
                  entry.time_text, entry.date_text);
    if (lower_case != 0) lower_case_line(line_buffer);
}

bool read_report_name() {
    draw_box(12, 5, 14, 75, settings.normal_attr, settings.frame_attr);
    set_cursor(13, 6);
    write_text(bios_output, settings.frame_attr, "File to print? (prn for printer) ");
    dos_read_line(report_name, sizeof report_name);
    const char *name = report_name;
    // Letter case does not matter but the whole name must match: "PRN" is the printer, "prn.txt" a
    // file. A shorter name fails at its terminator, before anything behind it is read.
    print_to_printer = std::tolower(static_cast<unsigned char>(name[0])) == 'p' &&
                       std::tolower(static_cast<unsigned char>(name[1])) == 'r' &&
                       std::tolower(static_cast<unsigned char>(name[2])) == 'n' && name[3] == '\0';
    return report_name[0] != '\0';
}

}  // namespace

void write_report_header() {
    put_line("    ZIVO 9.2 Listing of %s", listed_path);
    put_line("    File type flags:  + read only   * hidden   $ system");
    // Makes a year of two digits: 2026 gives 126, then 26; 1999 stays at 99.
    int year = today_year - 1900;
    if (year >= 100) year -= 100;
    if (settings.date_style == 1 || settings.date_style == 2)
        put_line("    Printout created on %02d.%02d.%d", today_day, today_month, year);
    else if (settings.date_style == 3 || settings.date_style == 4)
        put_line("    Printout created on %02d-%02d-%d", today_month, today_day, year);
    else
        put_line("    Printout created on %d-%02d-%02d", year, today_month, today_day);
    put_line("");
    // With a value this line goes through fprintf, so the percent sign is passed as a character.
    put_line("    FILE                SIZE     TOTAL     WASTE  EFF %c  TIME     DATE", '%');
}

void write_report(std::int16_t user_flag) {
    // Starts at 5 for the five lines of the header.
    std::int16_t line_count = 5;
    write_failed = false;
    if (user_flag == 1) {
        // Nothing is written for a batch file that is not there to read it.
        char folder[path_size];
        if (!dos_command_found(user_batch, folder, sizeof folder)) {
            char text[path_size + 64];
            if (folder[0] != '\0')
                std::snprintf(text, sizeof text, "%s was not found in %s or on PATH.", user_batch, folder);
            else
                std::snprintf(text, sizeof text, "%s was not found on PATH.", user_batch);
            report_problem(text);
            return;
        }
        // This name is not typed, but it goes through mode_for like any other, so replacing an
        // existing scratch file needs a Y too.
        std::strcpy(report_name, scratch_file);
    } else if (!read_report_name()) {
        report_problem("No file name given: nothing written.");
        print_to_printer = 0;
        return;
    }
    const char *mode = print_to_printer != 0 ? "w" : mode_for(report_name);
    if (mode == nullptr) {
        print_to_printer = 0;
        return;
    }
    report_file = print_to_printer != 0 ? printer_open() : dos_open_text(report_name, mode);
    if (report_file == nullptr) {
        if (print_to_printer != 0)
            report_problem("No print queue (lpr or lp) found: nothing printed.");
        else
            report_open_problem(report_name);
        print_to_printer = 0;
        return;
    }
    write_report_header();
    for (std::int16_t i = 0; i < entry_count; ++i) {
        ++line_count;
        // Only the printer gets pages. The first holds 52 entries, at counts 6 to 57; the next one
        // raises the count to 58 and starts a new page with its own header.
        if (print_to_printer != 0 && line_count > 57) {
            put_form_feed();
            write_report_header();
            line_count = 5;
        }
        format_entry_line(entry_table[i]);
        put_line("%s", line_buffer);
    }
    put_line("");
    if (print_to_printer != 0 && line_count > 55) put_line("");
    put_line("      %s", files_line);
    put_line("      %s", space_line);
    put_line("      %s", free_line);
    // The same files at other allocation units; the batch file's copy keeps
    // the lines it has always read.
    if (user_flag == 0) {
        put_line("      %s", unit_line);
        put_line("      %s", unit_used_line);
        put_line("      %s", unit_lost_line);
    }
    if (print_to_printer != 0) put_form_feed();
    // The scratch file that the batch file reads, so that only it is deleted after.
    FileIdentity written{};
    // Asked for while the stream is still open, since it is the stream that identifies the file.
    const bool known = print_to_printer == 0 && dos_text_identity(report_file, &written);
    // A stream that failed a write gives its name nothing on closing.
    if (std::fclose(report_file) != 0) write_failed = true;
    report_file = nullptr;
    // Judged only now because fclose writes out what is still buffered and may be the first call
    // to fail.
    if (write_failed) {
        if (print_to_printer != 0)
            report_problem("Writing to the printer failed: the report is not whole.");
        else
            report_problem_with("Writing ", report_name, " failed: nothing written.");
    }
    // The batch file gets only a whole listing, in the file that zivo made.
    if (user_flag == 1 && !write_failed) {
        run_command(user_batch);
        // When the identity could not be had, the scratch file is left where it is.
        if (known) dos_delete_file_if_same(scratch_file, written);
    }
    // Left set, the flag would send the next report for the batch file to the printer, as that
    // path asks for no name and does not set it.
    print_to_printer = 0;
}

}  // namespace zivo
