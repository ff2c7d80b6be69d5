#pragma once

// The shell's terminal: line editing and history (libedit), and a place for
// the lines that other threads print (the events of the module and the
// engine) while the user types. Such a line is printed above the prompt and
// the prompt is drawn again with what was typed so far; while no line is
// being read it is printed at once.

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace sim::host {

class LineEditor {
  public:
    // history: the user's history file (created with mode 0600, never
    // through a symbolic link), or none to keep no history across sessions.
    explicit LineEditor(std::string prompt, std::optional<std::string> history = std::nullopt);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Reads one line with editing and Tab completion; nothing at the end of
    // the input (Ctrl-D) or at a second Ctrl-C on an empty line. The line is
    // added to the history (a line that sets the login code is not). Main
    // thread only.
    std::optional<std::string> readLine();

    // Ctrl-C, from any thread. While a line is read it drops the line typed
    // (and a second one, nothing typed between, ends the input); otherwise it gives
    // false, for the caller to cancel what runs, and a Ctrl-C at the next
    // empty prompt ends the input.
    bool interrupt();

    // Prints one line; any thread.
    void print(const std::string& line);

    // A stream whose lines go to print(), for the timeline.
    std::ostream& stream() { return mStream; }

  private:
    class LineBuffer : public std::streambuf {
      public:
        explicit LineBuffer(LineEditor& editor) : mEditor(editor) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

      private:
        LineEditor& mEditor;
        std::mutex mMutex;
        std::string mPending;
    };

    void writeOut(const std::string& text);
    void showQueued();
    // Handles a Ctrl-C while reading: true when it ends the input.
    bool interrupted();
    void loadHistory();
    void remember(const std::string& line);

    const std::string mPrompt;
    int mWake[2] = {-1, -1};
    std::mutex mMutex;
    bool mReading = false;  // the prompt is on the screen
    bool mInterruptPending = false;
    // The last thing was a Ctrl-C, nothing typed since: another one leaves.
    std::atomic<bool> mAfterInterrupt = false;
    std::optional<std::string> mHistoryPath;
    int mHistory = -1;  // appended to, one line each
    std::vector<std::string> mQueued;
    LineBuffer mBuffer;
    std::ostream mStream;
};

}  // namespace sim::host
