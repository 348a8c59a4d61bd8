#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// The progress line of a transfer on a terminal: name, bytes, percent and rate, redrawn
// in place on standard error a few times a second. Does nothing when disabled.
class CliProgress {
public:
    CliProgress(const std::string& label, bool enabled);
    // Called from the engine's worker for each chunk.
    void Update(uint64_t done, uint64_t total);
    // Draws the last state and ends the line (when anything was drawn).
    void Finish();

    static std::string FormatBytes(uint64_t bytes);
    static std::string Line(const std::string& label, uint64_t done, uint64_t total, double seconds);

private:
    void draw(bool force);

    const std::string m_sLabel;
    const bool m_bEnabled;
    const std::chrono::steady_clock::time_point m_start;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_lastDraw;
    uint64_t m_nDone = 0;
    uint64_t m_nTotal = 0;
    bool m_bDrawn = false;
};
