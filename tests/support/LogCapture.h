// Collects the messages that the library logs through glog while in scope.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace Vornak::Testing {

struct LoggedMessage {
    google::LogSeverity severity;
    std::string baseFile;
    int line;
    std::string text;
};

// glog is given the object's own address, so a copy would not be registered and copying is
// deleted. The destructor unregisters before the members that send uses are destroyed.
class LogCapture : public google::LogSink {
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Runs on whichever thread logs, hence the lock. The text is taken by length, not up to a null
    // character.
    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
        const google::LogMessageTime& /*time*/, const char* message, size_t messageLength) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({severity, baseFilename, line, std::string(message, messageLength)});
    }

    // Returns a copy, so the caller can walk it while other threads still log.
    std::vector<LoggedMessage> Messages() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedMessage> messages_;
};

} // namespace Vornak::Testing
