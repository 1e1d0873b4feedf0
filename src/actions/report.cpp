#include <cctype>
#include <cstdio>
#include <cstring>

#include "actions/actions.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "platform/printer.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr const char *scratch_file = "zivouser.fil";
constexpr const char *user_batch = "zivouser.bat";

std::FILE *report_file = nullptr;
bool write_failed = false;

template <typename... Values>
void put_line(const char *format, Values... values) {
    if (std::fprintf(report_file, format, values...) < 0 || std::fputc('\n', report_file) == EOF)
        write_failed = true;
}

void put_form_feed() {
    if (std::fputc(12, report_file) == EOF) write_failed = true;
}

// What the problem box holds: columns 7 to 73.
constexpr std::size_t problem_room = 67;

// Tells the user in a box why there is no report, or no whole one, and waits
// for a key.
void report_problem(const char *text) {
    char shown[problem_room + 1];
    std::snprintf(shown, sizeof shown, "%s", text);
    draw_box(12, 5, 14, 75, settings.normal_attr, settings.frame_attr);
    set_cursor(13, 7);
    write_text(bios_output, settings.highlight_attr, shown);
    read_key();
}

// The same with a name between two texts; a name too long for the box shows
// its end after "...", where the file's own name is.
void report_problem_with(const char *before, const char *name, const char *after) {
    const std::size_t room = problem_room - std::strlen(before) - std::strlen(after);
    const std::size_t length = std::strlen(name);
    char text[problem_room + 1];
    if (length <= room)
        std::snprintf(text, sizeof text, "%s%s%s", before, name, after);
    else
        std::snprintf(text, sizeof text, "%s...%s%s", before, name + length - (room - 3), after);
    report_problem(text);
}

void format_entry_line(const FileEntry &entry) {
    const bool directory = is_directory(entry);
    std::snprintf(line_buffer, line_buffer_size,
                  "    %-8.8s %-3.3s%c  %9.9s %9.9s %9.9s  %-5.1f  %6.6s   %8.8s", entry.name, entry.ext,
                  entry.flag_char, entry.size_text, directory ? cluster_text : entry.total_text,
                  directory ? cluster_text : entry.waste_text, static_cast<double>(entry.efficiency),
                  entry.time_text, entry.date_text);
    if (lower_case != 0) lower_case_line(line_buffer);
}

bool read_report_name() {
    draw_box(12, 5, 14, 75, settings.normal_attr, settings.frame_attr);
    set_cursor(13, 6);
    write_text(bios_output, settings.frame_attr, "File to print? (prn for printer) ");
    dos_read_line(report_name, sizeof report_name);
    const char *name = report_name;
    print_to_printer = std::tolower(static_cast<unsigned char>(name[0])) == 'p' &&
                       std::tolower(static_cast<unsigned char>(name[1])) == 'r' &&
                       std::tolower(static_cast<unsigned char>(name[2])) == 'n' && name[3] == '\0';
    return report_name[0] != '\0';
}

}  // namespace

void write_report_header() {
    put_line("    ZIVO 9.2 Listing of %s", listed_path);
    put_line("    File type flags:  + read only   * hidden   $ system");
    int year = today_year - 1900;
    if (year >= 100) year -= 100;
    if (settings.date_style == 1 || settings.date_style == 2)
        put_line("    Printout created on %02d.%02d.%d", today_day, today_month, year);
    else if (settings.date_style == 3 || settings.date_style == 4)
        put_line("    Printout created on %02d-%02d-%d", today_month, today_day, year);
    else
        put_line("    Printout created on %d-%02d-%02d", year, today_month, today_day);
    put_line("");
    put_line("    FILE                SIZE     TOTAL     WASTE  EFF %c  TIME     DATE", '%');
}

void write_report(std::int16_t user_flag) {
    std::int16_t line_count = 5;
    write_failed = false;
    if (user_flag == 1) {
        std::strcpy(report_name, scratch_file);
    } else if (!read_report_name()) {
        report_problem("No file name given: nothing written.");
        print_to_printer = 0;
        return;
    }
    report_file = print_to_printer != 0 ? printer_open() : dos_open_text(report_name, "w");
    if (report_file == nullptr) {
        if (print_to_printer != 0)
            report_problem("No print queue (lpr or lp) found: nothing printed.");
        else
            report_problem_with("Cannot write ", report_name, ": no report written.");
        print_to_printer = 0;
        return;
    }
    write_report_header();
    for (std::int16_t i = 0; i < entry_count; ++i) {
        ++line_count;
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
    if (print_to_printer != 0) put_form_feed();
    if (std::fclose(report_file) != 0) write_failed = true;
    report_file = nullptr;
    if (write_failed)
        report_problem_with("Writing ", print_to_printer != 0 ? "to the printer" : report_name,
                            " failed: the report is not whole.");
    if (user_flag == 1) {
        // The batch file gets only a whole listing; the scratch file goes either way.
        if (!write_failed) run_command(user_batch);
        dos_delete_file(scratch_file);
    }
    print_to_printer = 0;
}

}  // namespace zivo
