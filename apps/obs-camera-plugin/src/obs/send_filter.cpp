/*
 * Ties a send filter to its parent source and feeds a session thread with the parent's pictures
 * and sound. video_tick notices a parent and attaches: that starts the thread, hooks the parent's
 * callbacks and enters the filter in the senders registry. From then on rendered, heard, renamed
 * and update reach the thread through the shared Link, while registry decisions come back as
 * actions that apply carries out. Removal or destruction detaches in roughly the reverse manner,
 * but does not wait for the thread while detaching; the join comes later.
 */
#include "obs/send_filter.hpp"

#include "base/lib.hpp"
#include "camera_protocol/clock.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/utf8.hpp"
#include "obs/callback_bridge.hpp"
#include "obs/camera_id.hpp"
#include "obs/module_text.hpp"
#include "obs/obs_symbols.hpp"
#include "obs/properties_view.hpp"
#include "obs/settings_data.hpp"
#include "send/session.hpp"

#include <chrono>
#include <map>
#include <string_view>
#include <util/platform.h>
#include <utility>
#include <vector>

namespace obs_camera_plugin::send {
namespace {

// The links of attached filters by their registry id, so that an action
// naming any filter can wake that filter's thread. Their lock (the links
// lock) is taken with a filter's lock held, never the other way round.
using Links = std::map<FilterId, std::weak_ptr<Link>>;
// Holds weak pointers, so an entry never keeps a link alive; apply has to lock one before use and
// skips it when the link is gone.
Guarded<Links>& links() {
    static Guarded<Links> all;
    return all;
}

// Carries out what the registry decided. The showing count is changed before the wake, and an
// action without a change still wakes its filter's thread.
void apply(const std::vector<SendAction>& actions) {
    for (const SendAction& action : actions) {
        // The registry's parents are attached sources, alive while attached.
        auto* parent = static_cast<obs_source_t*>(const_cast<void*>(action.parent));
        if (action.showing_change > 0) {
            obs_source_inc_showing(parent);
        } else if (action.showing_change < 0) {
            obs_source_dec_showing(parent);
        }
        links().with([&](const Links& all) {
            auto found = all.find(action.filter);
            if (found != all.end()) {
                if (auto link = found->second.lock()) {
                    link->wake.wake();
                }
            }
        });
    }
}

// What the session loop needs of OBS: its frame clock and its log.
class ObsSessionHost final : public SessionHost {
  public:
    std::uint64_t obs_now_us() override { return os_gettime_ns() / 1000; }
    void log(int level, const std::string& text) override { obs_camera_plugin::log(level, text); }
};

bool in_filters_of(obs_source_t* parent, obs_source_t* filter) {
    struct Search {
        obs_source_t* filter;
        bool found;
    } search{filter, false};
    obs_source_enum_filters(
        parent,
        [](obs_source_t*, obs_source_t* child, void* data) noexcept {
            auto* wanted = static_cast<Search*>(data);
            // The enumeration cannot be stopped early, so a match is carried through the remaining
            // children.
            wanted->found = wanted->found || child == wanted->filter;
        },
        &search);
    return search.found;
}

// Ends the attachment; the filter's lock is held, `state` is what it guards.
// The session thread is woken and left for the next attach or destroy to join.
void detach(Filter& filter, FilterState& state) {
    // Taken out of the state first, so a second detach, as when destroy follows filter_remove,
    // finds nothing to do. The attachment itself lives to the end of this function, after its
    // callbacks are gone.
    std::unique_ptr<Attachment> attachment = std::move(state.attachment);
    if (!attachment) {
        return;
    }
    Link& link = *attachment->link;
    // Set before the wake at the end, so the thread sees it when it wakes.
    link.stop.store(true);
    apply(senders().detach(&filter));
    links().with([&](Links& all) { all.erase(&filter); });
    remove_rendered_callback<callback<&rendered>>(attachment.get());
    if (attachment->hears) {
        // The parent still exists: detaching runs on removal from it (also
        // while it is being destroyed, when no new reference can be had).
        obs_source_remove_audio_capture_callback(attachment->parent, callback<&heard>,
                                                 attachment.get());
    }
    attachment->rename_signal.Disconnect();
    // This waits for the graphics context with the filter's lock held, so code running inside that
    // context, such as rendered, must not take that lock. The rendered callback is already
    // removed, so no further frame is drawn into the freed objects.
    obs_enter_graphics();
    attachment->capture.free_gpu();
    obs_leave_graphics();
    link.wake.wake();
}

// Starts sending `parent`; the filter's lock is held, `state` is what it guards.
void attach(Filter& filter, FilterState& state, obs_source_t* parent) {
    // Waits for the previous session, which detach has already told to stop. Assigning a new
    // thread over one that is still joinable would end the process.
    if (state.session.joinable()) {
        state.session.join();
    }
    const char* name = obs_source_get_name(parent);
    std::string uuid = give_camera_id(parent);
    auto attachment = std::make_unique<Attachment>();
    attachment->parent = parent;
    attachment->weak_parent = obs_source_get_weak_source(parent);
    OBSWeakSourceAutoRelease weak_self = obs_source_get_weak_source(filter.source);
    auto link = std::make_shared<Link>(state.settings,
                                       camera_protocol::utf8_lossy(name != nullptr ? name : ""));
    attachment->link = link;

    obs_audio_info audio{};
    // Without audio info the defaults of 48000 Hz and two channels stand. Any layout other than
    // mono is sent as two channels, so a surround setup contributes its first two planes.
    if (obs_get_audio_info(&audio)) {
        attachment->sample_rate = audio.samples_per_sec != 0 ? audio.samples_per_sec : 48000;
        attachment->channels = audio.speakers == SPEAKERS_MONO ? 1 : 2;
    }

    // Set before the thread starts, so the session never sees it half written. The shared pointer
    // makes the lambda copyable, which the move-only weak reference alone would not allow, and the
    // weak reference keeps the link from holding the filter's source alive.
    link->refresh_view = [weak =
                              std::make_shared<OBSWeakSourceAutoRelease>(std::move(weak_self))]() {
        OBSSourceAutoRelease self = obs_weak_source_get_source(*weak);
        if (self) {
            obs_source_update_properties(self);
        }
    };

    // The thread gets copies of the id, rate and channel count and never touches the Attachment,
    // which detach frees while the thread may still be running.
    auto started = camera_protocol::start_thread(
        "brannovale-send",
        [link, uuid, rate = attachment->sample_rate, channels = attachment->channels]() {
            // The thread holds its own share of the link.
            ObsSessionHost host;
            run(*link, host, uuid, rate, channels);
        });
    // The thread is started before any callback or registry entry is set up, so a failure leaves
    // nothing to undo.
    if (!started) {
        log(log_error, "Send to Brannovale: could not start: " + started.error());
        // Not tried again on every frame: a new attempt waits for the
        // filter's next parent.
        state.failed_parent = parent;
        return;
    }
    state.session = std::move(started).value();

    attachment->rename_signal.Connect(obs_source_get_signal_handler(parent), "rename",
                                      callback<&renamed>, attachment.get());
    // Only a parent with sound of its own is listened to; a composite one, such as a scene, is
    // sent without sound. `hears` records the choice so that detach removes only what was added.
    const std::uint32_t flags = obs_source_get_output_flags(parent);
    if ((flags & OBS_SOURCE_AUDIO) != 0 && (flags & OBS_SOURCE_COMPOSITE) == 0) {
        obs_source_add_audio_capture_callback(parent, callback<&heard>, attachment.get());
        attachment->hears = true;
    }
    add_rendered_callback<callback<&rendered>>(attachment.get());
    // Entered before the registry hears of the filter, so the actions that come back can already
    // wake this thread.
    links().with([&](Links& all) { all[&filter] = link; });
    std::shared_ptr<SendFlags> send_flags = link->flags;
    state.attachment = std::move(attachment);
    apply(senders().attach(&filter, parent, send_flags, obs_source_enabled(filter.source)));
}

} // namespace

const char* get_name(void*) {
    return module_text("SendToBrannovale");
}

void get_defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, "hub", "");
    obs_data_set_default_string(settings, "hub_id", "");
    obs_data_set_default_string(settings, "version", settings_version);
}

// The record is handed to OBS as a raw pointer and freed by destroy. No parent is known yet, so
// nothing is started here.
void* create(obs_data_t* settings, obs_source_t* source) {
    auto filter = new Filter;
    filter->source = source;
    filter->state.with([&](FilterState& state) {
        state.settings = LinkSettings{text(settings, "hub"), text(settings, "hub_id")};
    });
    filter->enable_signal.Connect(obs_source_get_signal_handler(source), "enable",
                                  callback<&enabled>, filter);
    return filter;
}

// The enable signal goes first so that it cannot reach a record being taken apart. The thread is
// moved out under the lock but joined after its release, so the wait does not hold up others who
// need the lock.
void destroy(Filter& filter) {
    filter.enable_signal.Disconnect();
    std::thread session = filter.state.with([&](FilterState& state) {
        detach(filter, state);
        return std::move(state.session);
    });
    if (session.joinable()) {
        session.join();
    }
    delete &filter;
}

void update(Filter& filter, obs_data_t* settings) {
    auto state = filter.state.lock();
    // Kept in the state as well as passed to a live link, because the next attach builds its link
    // from here.
    state->settings = LinkSettings{text(settings, "hub"), text(settings, "hub_id")};
    if (state->attachment) {
        state->attachment->link->set_settings(state->settings);
    }
}

obs_properties_t* get_properties(Filter* filter) {
    // OBS can ask for the properties of the type without an instance; then there is no status to
    // show.
    if (filter != nullptr) {
        std::string status;
        filter->state.with([&](const FilterState& state) {
            if (state.attachment) {
                status = state.attachment->link->status();
            }
        });
        // The status was copied under the lock and is set after it is released. While unattached
        // it is empty.
        set_status_default(filter->source, status);
    }
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_text(props, "status", module_text("Status"), OBS_TEXT_INFO);
    return props;
}

void video_tick(Filter& filter, float) {
    obs_source_t* parent = obs_filter_get_parent(filter.source);
    if (parent == nullptr) {
        return;
    }
    auto state = filter.state.lock();
    // Runs every frame, so an attached filter or a parent that already failed leaves here before
    // the costlier checks.
    if (state->attachment || parent == state->failed_parent) {
        return;
    }
    // A removal may have run between reading the parent and taking the lock:
    // the parent still lists the filter only while it has not.
    OBSSourceAutoRelease held = obs_source_get_ref(parent);
    if (held && in_filters_of(held, filter.source)) {
        attach(filter, *state, held);
    }
}

// Passes the parent's picture through unchanged; what is sent is drawn separately by rendered.
void video_render(Filter& filter, gs_effect_t*) {
    obs_source_skip_video_filter(filter.source);
}

// As the filter alters nothing, it reports the colour space of the source it filters.
gs_color_space color_space(Filter& filter, size_t count, const gs_color_space* preferred) {
    return obs_source_get_color_space(obs_filter_get_target(filter.source), count, preferred);
}

void filter_remove(Filter& filter, obs_source_t*) {
    auto state = filter.state.lock();
    // Forgotten on removal, so adding the filter to the same parent again gets a new attempt.
    state->failed_parent = nullptr;
    detach(filter, *state);
}

void enabled(Filter& filter, calldata_t* data) {
    apply(senders().set_enabled(&filter, calldata_bool(data, "enabled")));
}

// Holds a strong reference for the length of the frame; a parent on its way out yields none and
// the frame is skipped.
void rendered(Attachment& attachment) {
    OBSSourceAutoRelease parent = obs_weak_source_get_source(attachment.weak_parent);
    if (parent) {
        attachment.capture.frame(*attachment.link, parent);
    }
}

void heard(Attachment& attachment, obs_source_t*, const audio_data* audio, bool) {
    Link& link = *attachment.link;
    if (!link.wanted.load() || audio == nullptr || audio->frames == 0) {
        return;
    }
    const std::uint32_t channels = attachment.channels;
    encode::SoundBlock block;
    block.frames = audio->frames;
    // Starts out silent, so a channel without a plane below stays at zero.
    block.samples.assign(static_cast<std::size_t>(audio->frames) * channels, 0.0f);
    // Muting keeps a source off OBS's own mix; the hub still gets its sound.
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const auto* plane = reinterpret_cast<const float*>(audio->data[channel]);
        if (plane == nullptr) {
            continue;
        }
        for (std::uint32_t frame = 0; frame < audio->frames; ++frame) {
            // Turns separate planes into interleaved samples: in stereo, frame 3 of channel 1
            // lands at 3 * 2 + 1 = 7.
            block.samples[static_cast<std::size_t>(frame) * channels + channel] = plane[frame];
        }
    }
    const std::uint64_t now = camera_protocol::now_us();
    const std::uint64_t length =
        static_cast<std::uint64_t>(audio->frames) * 1'000'000 / attachment.sample_rate;
    // The callback comes when the block is complete, so its start lies one block length back: 480
    // frames at 48000 Hz are 10000 microseconds. The test keeps the unsigned subtraction from
    // wrapping.
    block.capture_us = now > length ? now - length : 0;
    link.sound.push(std::move(block));
}

void renamed(Attachment& attachment, calldata_t* data) {
    const char* next = calldata_string(data, "new_name");
    attachment.link->rename(camera_protocol::utf8_lossy(next != nullptr ? next : ""));
}

} // namespace obs_camera_plugin::send
