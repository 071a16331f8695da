// A large body copied on a thread of its own; its reports reach the progress row through a
// mailbox.
#include "convert/copy_alongside.h"

#include "platform/process.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick {

namespace {

// What a copy running on a thread of its own reports to the thread that shows it: the
// body bytes written so far, and its result once it has ended.
class ProgressMailbox final : public BodyProgress {
  public:
    void bodyWritten(std::uint64_t total) override {
        {
            std::lock_guard lock(mutex_);
            total_ = total;
        }
        changed_.notify_one();
    }
    void end(ConversionResult result) {
        {
            std::lock_guard lock(mutex_);
            result_ = result;
            ended_ = true;
        }
        changed_.notify_one();
    }
    struct News {
        std::uint64_t total;
        std::optional<ConversionResult> result; // once the copy has ended
    };
    // Waits until more than `shown` bytes are written, or the copy has ended.
    News wait(std::uint64_t shown) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return total_ != shown || ended_; });
        return {total_, ended_ ? std::optional(result_) : std::nullopt};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_ = 0;
    bool ended_ = false;
    ConversionResult result_;
};

} // namespace

ConversionResult copyAlongside(ByteSource &source, std::uint64_t length, ByteSink &sink,
                               std::span<std::byte> buffer, ProgressRow &progress, GameWalk *walk) {
    ProgressMailbox mailbox;
    Result<std::thread> copy = platform::threadWithoutSignals([&] {
        ConversionResult result = writeRepeatingVoc(source, length, sink, mailbox, buffer, walk);
        if (result) sink.allWritten();
        mailbox.end(std::move(result));
    });
    if (!copy) return writeRepeatingVoc(source, length, sink, progress, buffer, walk);
    // The copy uses what lives in this frame: it ends before the frame does, however this
    // thread leaves it.
    struct Joined {
        std::thread &thread;
        ~Joined() { thread.join(); }
    } joined{*copy};
    std::uint64_t shown = 0;
    for (;;) {
        const ProgressMailbox::News news = mailbox.wait(shown);
        progress.bodyWritten(news.total);
        shown = news.total;
        if (news.result) return *news.result;
    }
}

} // namespace tarnwick
