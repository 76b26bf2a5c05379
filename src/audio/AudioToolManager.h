#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the external audio analysis tool for one audio file at a time on a
// worker thread of its own, and reports through two callbacks that run on
// that worker thread: progress (done, total) for every progress line of the
// tool, then completion (true only for a tool that exited with status 0 and
// was not cancelled), exactly once per started job. The tool runs in a
// process group of its own; at the end of every job whatever is left of that
// group is ended (SIGTERM, then SIGKILL after kTerminateGrace) before the
// completion is reported.
//
// The tool is the file HOME + "/.config/razuverare/tools/korvane_audio"; its
// command line is "--input", the audio path as one argument, then the job's
// extra words. It reports progress by output lines "PROGRESS:<done>/<total>".
//
// Threads: launchAsync, cancel and the destructor are called by one host
// thread at a time (the owning instance's), never from a callback (they join
// the worker the callbacks run on); isRunning from any thread.
class AudioToolManager {
  public:
    using ProgressCallback = std::function<void(int32_t done, int32_t total)>;
    using CompletionCallback = std::function<void(bool success)>;

    // The kinds of job and their extra words (see jobArguments).
    enum class Job { Analysis, StemAnalysis, StemExtraction };

    // Output kept for the failure log: the last this many bytes.
    static constexpr std::size_t kMaxCollectedOutput = 64 * 1024;
    // A line longer than this arrives as several chunks.
    static constexpr std::size_t kMaxChunk = 511;
    // How long the tool's process group has after SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds kTerminateGrace{1000};
    // Once the tool has exited and everything it wrote has been read, how
    // long a process it left behind may still hold the output open (what
    // that process writes meanwhile is read too).
    static constexpr std::chrono::milliseconds kDrainAfterExit{200};

    AudioToolManager() = default;
    // Cancels a running job (ends the tool) and joins the worker.
    ~AudioToolManager();
    AudioToolManager(const AudioToolManager&) = delete;
    AudioToolManager& operator=(const AudioToolManager&) = delete;

    // The tool's path when it is installed (HOME set and not empty, the file
    // a regular file that the user may execute), else "".
    static std::string getToolPath();
    static bool isInstalled() { return !getToolPath().empty(); }

    // The extra words of a job: none for an analysis of a newly chosen file,
    // "--analyze-stems --incremental" for a stem analysis, and "--stems
    // --model " + "htdemucs_ft" (stemModelChoice 1) or "htdemucs_6s" for a
    // stem extraction.
    static std::string jobArguments(Job job, int stemModelChoice = 0);

    // The tool's whole argument list after its path: "--input", audioPath,
    // then extraArgs split at blanks (runs of spaces or tabs).
    static std::vector<std::string> buildArguments(const std::string& audioPath,
                                                   const std::string& extraArgs);

    // True for an output chunk that begins "PROGRESS:" followed by two
    // decimal integers separated by '/' (scanf's "%d/%d": blanks and a sign
    // allowed before each number, anything after the second); both numbers
    // must fit in int32.
    static bool parseProgress(const std::string& chunk, int32_t& done, int32_t& total);

    bool isRunning() const { return running.load(); }

    // Cancels any current job, then starts the tool for audioPath on the
    // worker thread and returns at once. Not installed: ERROR line and a
    // failed completion on the calling thread. expectedAnalysisPath is not
    // used (the tool decides where it writes; callers look at the companion path).
    void launchAsync(const std::string& audioPath, const std::string& extraArgs,
                     const std::string& expectedAnalysisPath, ProgressCallback onProgress,
                     CompletionCallback onComplete);

    // Ends the current job, if any: the tool's process group gets SIGTERM,
    // then SIGKILL after kTerminateGrace; returns when the worker has ended
    // (its completion callback, false, has returned). A job whose completion
    // has begun before the call keeps its outcome; every later completion of
    // it is false, also one that follows the tool's own end.
    void cancel();

  private:
    // The worker's body: runs argv to its end and calls the callbacks.
    void runSubprocess(const std::vector<std::string>& argv, const ProgressCallback& onProgress,
                       const CompletionCallback& onComplete);

    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};
    // Held by cancel while it sets cancelRequested, and by the worker from
    // its last look at it through the completion callback, so that a cancel
    // either comes before that look or after the completion has returned.
    std::mutex outcomeMutex;
    std::thread worker;  // the current or last job's thread; joined by launchAsync and cancel
};

// Where the analysis of an audio file is expected: the path up to its last
// '.' (wherever in the path it stands) followed by ".korvane_audio", or the
// whole path followed by ".korvane_audio" when it holds no '.'.
std::string companionPath(const std::string& audioPath);

// True when the text after the path's last '.' (the same rule), compared
// without regard to ASCII case, is one of the audio extensions "wav", "mp3",
// "flac", "aac", "ogg", "m4a", "wma"; any other file is taken for an analysis.
bool isAudioFile(const std::string& path);
