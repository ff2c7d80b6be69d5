#pragma once

// The shell's terminal: line editing and history (libedit), and a place for
// the lines that other threads print (the events of the module and the
// engine) while the user types. Such a line is printed above the prompt and
// the prompt is drawn again with what was typed so far; while no line is
// being read it is printed at once.

#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace sim::host {

class LineEditor {
  public:
    explicit LineEditor(std::string prompt);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Reads one line with editing; nothing at the end of the input. The
    // line is added to the history. Main thread only.
    std::optional<std::string> readLine();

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

    const std::string mPrompt;
    int mWake[2] = {-1, -1};
    std::mutex mMutex;
    bool mReading = false;  // the prompt is on the screen
    std::vector<std::string> mQueued;
    LineBuffer mBuffer;
    std::ostream mStream;
};

}  // namespace sim::host
