/*
 * Keeps one lazily started browser behind the callable that is handed out. A call first looks
 * under the lock at whether a start was tried and what came of it, then starts or reads the
 * browser with the lock released. Either way the list goes through the filter at the end before it
 * is returned.
 */
#include "dnssd/phone_browse.hpp"

#include "camera_protocol/peer_text.hpp"
#include "dnssd/browser.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace obs_camera_plugin::dnssd {
namespace {

// An id is at most one TXT entry long.
constexpr std::size_t MAX_ID_CHARACTERS = 255;

class PhoneBrowse {
  public:
    PhoneBrowse(OpenFn open, std::function<void(const std::string&)> log,
                std::function<void()> changed)
        : open_(std::move(open)), log_(std::move(log)), changed_(std::move(changed)) {}

    std::vector<BrowsedPhone> found() {
        std::shared_ptr<Browser> browser;
        {
            std::lock_guard guard(lock_);
            browser = browser_;
            // Null after a try means that the start is still running in another call or has
            // failed; after a failure nothing resets `tried_`, so this branch answers from then
            // on.
            if (!browser && tried_) {
                return {};
            }
            // Set under the same lock as the check, so two first calls cannot both start a
            // browser.
            tried_ = true;
        }
        if (browser) {
            return fit_to_show(browser->found());
        }
        // Started outside the lock: opening the client talks to its daemon.
        auto started = Browser::start(PHONE_SERVICE_TYPE, open_, changed_);
        if (!started) {
            if (log_) {
                log_("Bonjour: phones on the network are not looked for: " +
                     camera_protocol::one_line_peer_text(started.error().message));
            }
            return {};
        }
        browser = std::make_shared<Browser>(std::move(started).value());
        {
            std::lock_guard guard(lock_);
            browser_ = browser;
        }
        return fit_to_show(browser->found());
    }

  private:
    const OpenFn open_;
    const std::function<void(const std::string&)> log_;
    const std::function<void()> changed_;
    std::mutex lock_;
    bool tried_ = false;
    std::shared_ptr<Browser> browser_;
};

} // namespace

BrowseFn phone_browse(OpenFn open, std::function<void(const std::string&)> log,
                      std::function<void()> changed) {
    auto browse =
        std::make_shared<PhoneBrowse>(std::move(open), std::move(log), std::move(changed));
    // Copies of the callable share one state through the pointer, which also keeps it alive.
    return [browse] { return browse->found(); };
}

std::vector<BrowsedPhone> fit_to_show(std::vector<BrowsedPhone> found) {
    std::erase_if(found, [](const BrowsedPhone& entry) {
        return camera_protocol::one_line_peer_text(entry.id, MAX_ID_CHARACTERS) != entry.id;
    });
    for (BrowsedPhone& entry : found) {
        entry.name = camera_protocol::one_line_peer_text(entry.name);
    }
    return found;
}

} // namespace obs_camera_plugin::dnssd
