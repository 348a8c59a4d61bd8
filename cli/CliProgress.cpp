/*
 * Draws a transfer's progress line. Update stores the latest counts under a lock, since the
 * engine's worker calls it, and draws at most every 200 ms; Finish forces a last draw and ends the
 * line. Line and FormatBytes build the text and are static, independent of any instance.
 */
#include "CliProgress.h"

#include <cstdio>

CliProgress::CliProgress(const std::string& label, bool enabled)
    : m_sLabel(label), m_bEnabled(enabled), m_start(std::chrono::steady_clock::now())
{
}

std::string CliProgress::FormatBytes(uint64_t bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Divides by 1024 per unit up to PiB; 1536 becomes "1.5 KiB", while values under 1024 print as
    // exact integers.
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string CliProgress::Line(const std::string& label, uint64_t done, uint64_t total, double seconds)
{
    std::string line = label + "  " + FormatBytes(done);
    char part[48];
    if (total > 0) {
        // A total of 0 leaves out the total and the percent, and done is capped at 100%. Example:
        // "f", 512 of 1024 bytes in 2 s gives "f  512 B / 1.0 KiB   50%  256 B/s".
        const unsigned percent = done >= total ? 100u : static_cast<unsigned>(done * 100 / total);
        std::snprintf(part, sizeof part, " / %s  %3u%%", FormatBytes(total).c_str(), percent);
        line += part;
    }
    if (seconds > 0) {
        const auto rate = static_cast<uint64_t>(static_cast<double>(done) / seconds);
        line += "  " + FormatBytes(rate) + "/s";
    }
    return line;
}

void CliProgress::Update(uint64_t done, uint64_t total)
{
    if (!m_bEnabled)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_nDone = done;
    m_nTotal = total;
    draw(false);
}

void CliProgress::Finish()
{
    if (!m_bEnabled)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    // Nothing drawn means there is no line to end, so no empty line is printed.
    if (!m_bDrawn)
        return;
    draw(true);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

void CliProgress::draw(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    // The first draw always happens; later ones within 200 ms of the last are skipped unless
    // forced.
    if (!force && m_bDrawn && now - m_lastDraw < std::chrono::milliseconds(200))
        return;
    m_lastDraw = now;
    m_bDrawn = true;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Clear to the end of the line: the new text may be shorter than the old.
    std::fprintf(stderr, "\r%s\033[K", Line(m_sLabel, m_nDone, m_nTotal, seconds).c_str());
    std::fflush(stderr);
}
