#include "platform/keychain/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform::keychain {
namespace {

// A cancelled call keeps its context this long for the store to acknowledge the cancellation; after that
// the call is abandoned (its state then belongs to the late callback).
constexpr guint kCancelGraceMs = 2000;

const SecretSchema* password_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quarnel.velmora.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The state of one asynchronous call. Owned by the caller, unless the caller gave up waiting: then the
// callback, which still comes some time, frees it.
struct CallState {
    bool done = false;
    bool abandoned = false;
    bool timed_out = false;
    bool gave_up = false;
    GAsyncResult* result = nullptr;
    GCancellable* cancellable = nullptr;
    // The bound while the call waits for the store; none while a prompt of the call is shown.
    GMainContext* context = nullptr;
    guint bound_ms = 0;
    GSource* bound = nullptr;
    int prompts_shown = 0;
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<CallState*>(data);
    if (state->abandoned) {
        g_object_unref(state->cancellable);
        delete state;
        return;
    }
    state->result = G_ASYNC_RESULT(g_object_ref(result));
    state->done = true;
}

gboolean on_bound_reached(gpointer data) {
    auto* state = static_cast<CallState*>(data);
    state->timed_out = true;
    g_cancellable_cancel(state->cancellable);
    return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
    static_cast<CallState*>(data)->gave_up = true;
    return G_SOURCE_REMOVE;
}

// Starts the call's bound afresh.
void arm_bound(CallState* state) {
    state->bound = g_timeout_source_new(state->bound_ms);
    g_source_set_callback(state->bound, on_bound_reached, state, nullptr);
    g_source_attach(state->bound, state->context);
}

void disarm_bound(CallState* state) {
    if (!state->bound) return;
    g_source_destroy(state->bound);
    g_source_unref(state->bound);
    state->bound = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// The Secret Service as libsecret gives it, with its prompt step taken over: while the store shows a prompt
// (unlocking a collection, creating the default collection) the call waits for the person's answer, and
// its bound stops; the bound starts afresh for what the call still asks of the store afterwards. The prompt
// itself is the system's (gnome-keyring has its prompter show it, in a process of its own), so the wait
// needs nothing of the caller's main loop. A dismissed prompt ends at once, with no value and no error,
// as libsecret expects of a prompt step.

struct PromptingService {
    SecretService parent;
    CallState* call;  // the call running on this service, or null
};

struct PromptingServiceClass {
    SecretServiceClass parent_class;
};

struct PromptStep {
    GTask* task;
    CallState* call;  // the call whose bound stopped for this prompt, or null
};

void on_prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<PromptStep*>(data);
    GError* error = nullptr;
    GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
    if (step->call && --step->call->prompts_shown == 0) arm_bound(step->call);
    if (error) {
        g_task_return_error(step->task, error);
    } else {
        g_task_return_pointer(step->task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    }
    g_object_unref(step->task);
    delete step;
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    auto* step = new PromptStep{g_task_new(self, cancellable, callback, user_data), nullptr};
    CallState* call = reinterpret_cast<PromptingService*>(self)->call;
    // Only a prompt of the running call, before its bound was reached, stops that bound.
    if (call && call->cancellable == cancellable && !g_cancellable_is_cancelled(cancellable)) {
        step->call = call;
        ++call->prompts_shown;
        disarm_bound(call);
    }
    secret_prompt_perform(prompt, nullptr, return_type, cancellable, on_prompt_done, step);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    auto* value = static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
    if (!value && error && *error) g_dbus_error_strip_remote_error(*error);
    return value;
}

void prompting_service_class_init(gpointer klass, gpointer) {
    auto* service_class = static_cast<SecretServiceClass*>(klass);
    service_class->prompt_async = prompt_async;
    service_class->prompt_finish = prompt_finish;
}

void prompting_service_init(GTypeInstance* instance, gpointer) {
    reinterpret_cast<PromptingService*>(instance)->call = nullptr;
}

GType prompting_service_type() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "VelmoraPromptingSecretService", sizeof(PromptingServiceClass),
        prompting_service_class_init, sizeof(PromptingService), prompting_service_init, GTypeFlags{});
    return type;
}

// ---------------------------------------------------------------------------------------------------------

struct Attributes {
    GHashTable* table;
    Attributes(std::string_view service, std::string_view account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
        g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

Outcome timeout() {
    return Outcome::failure(std::string(kTimeoutMessage), G_IO_ERROR_TIMED_OUT);
}

// Takes the error over. A call cancelled by its bound reports the timeout, not the cancellation.
Outcome failure_from(GError* error, bool timed_out) {
    Outcome out = timed_out && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                      ? timeout()
                      : Outcome::failure(error->message ? error->message : "", error->code);
    g_error_free(error);
    return out;
}

struct CallEnd {
    bool done;       // the callback came and `finish` has taken the result
    bool timed_out;  // the bound was reached (the call was cancelled)
};

// D-Bus carries only UTF-8 texts without NUL; anything else would be refused deep inside GLib.
bool fit_for_bus(std::string_view text) {
    return g_utf8_validate(text.data(), text.size(), nullptr);
}

class SecretServiceKeychain final : public Keychain {
  public:
    explicit SecretServiceKeychain(std::chrono::milliseconds bound)
        : bound_ms_(static_cast<guint>(bound.count())), context_(g_main_context_new()) {}
    ~SecretServiceKeychain() override {
        if (service_) {
            // What the service leaves to be done on this context as it goes (the ends of its D-Bus signal
            // subscriptions) is done here, since nothing iterates the context afterwards.
            g_main_context_push_thread_default(context_);
            g_object_unref(service_);
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_pop_thread_default(context_);
        }
        g_main_context_unref(context_);
    }

    Outcome set(std::string_view service, std::string_view account, std::string_view bytes) override {
        if (auto bad = check_names(service, account)) return *bad;
        std::lock_guard lock(mutex_);
        if (auto absent = open_service()) return *absent;
        Attributes attributes(service, account);
        const std::string label = std::string(service) + " " + std::string(account);
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        GError* error = nullptr;
        bool stored = false;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_store(service_, password_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), value, cancellable, on_call_done, state);
            },
            [&](GAsyncResult* result) { stored = secret_service_store_finish(service_, result, &error); });
        secret_value_unref(value);
        if (!end.done) return timeout();
        if (error) return failure_from(error, end.timed_out);
        return stored ? Outcome::success() : Outcome::failure("", 0);
    }

    ReadOutcome get(std::string_view service, std::string_view account) override {
        if (auto bad = check_names(service, account)) return {*bad, {}};
        std::lock_guard lock(mutex_);
        if (auto absent = open_service()) return {*absent, {}};
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_lookup(service_, password_schema(), attributes.table, cancellable,
                                      on_call_done, state);
            },
            [&](GAsyncResult* result) { value = secret_service_lookup_finish(service_, result, &error); });
        if (!end.done) return {timeout(), {}};
        if (error) return {failure_from(error, end.timed_out), {}};
        if (!value) return {Outcome::not_found(), {}};
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        ReadOutcome out{Outcome::success(), std::string(data, length)};
        secret_value_unref(value);
        return out;
    }

    Outcome remove(std::string_view service, std::string_view account) override {
        if (auto bad = check_names(service, account)) return *bad;
        std::lock_guard lock(mutex_);
        if (auto absent = open_service()) return *absent;
        Attributes attributes(service, account);
        GError* error = nullptr;
        bool removed = false;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_clear(service_, password_schema(), attributes.table, cancellable, on_call_done,
                                     state);
            },
            [&](GAsyncResult* result) { removed = secret_service_clear_finish(service_, result, &error); });
        if (!end.done) return timeout();
        if (error) return failure_from(error, end.timed_out);
        if (removed) return Outcome::success();
        // libsecret passes over items of a locked collection without an error; such an item is still
        // there, which is a failure to delete it, not the absence of an item.
        return locked_item_remains(attributes) ? Outcome::failure(std::string(kLockedItemMessage), 0)
                                               : Outcome::not_found();
    }

  private:
    // Connects to the Secret Service with a session for passing secrets, once; a failure is not kept, so
    // the next call tries again.
    std::optional<Outcome> open_service() {
        if (service_) return std::nullopt;
        GError* error = nullptr;
        SecretService* opened = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_open(prompting_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                    cancellable, on_call_done, state);
            },
            [&](GAsyncResult* result) { opened = secret_service_open_finish(result, &error); });
        if (!end.done) return timeout();
        if (error) {
            if (opened) g_object_unref(opened);
            return failure_from(error, end.timed_out);
        }
        service_ = opened;
        return std::nullopt;
    }

    // True when an item with these attributes exists (locked or not). A search that fails counts as none.
    // Searched without the schema: a locked gnome-keyring collection matches only the plain attributes.
    bool locked_item_remains(const Attributes& attributes) {
        GList* items = nullptr;
        GError* error = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_search(service_, nullptr, attributes.table, SECRET_SEARCH_ALL, cancellable,
                                      on_call_done, state);
            },
            [&](GAsyncResult* result) { items = secret_service_search_finish(service_, result, &error); });
        if (error) g_error_free(error);
        const bool found = end.done && items != nullptr;
        g_list_free_full(items, g_object_unref);
        return found;
    }

    static std::optional<Outcome> check_names(std::string_view service, std::string_view account) {
        if (!fit_for_bus(service)) return Outcome::failure("the service name is not valid UTF-8 text", 0);
        if (!fit_for_bus(account)) return Outcome::failure("the account is not valid UTF-8 text", 0);
        return std::nullopt;
    }

    // Runs one asynchronous libsecret call on this keychain's own main context, so that the caller's loop
    // (the GTK main loop on the main thread) is not re-entered, and cancels it when the bound is reached.
    // The bound counts only the time spent waiting for the store: it stops while the store shows a prompt
    // (PromptingService). A call that does not even acknowledge its cancellation is abandoned (not done).
    // The caller holds mutex_.
    template <typename Start, typename Finish>
    CallEnd run(Start start, Finish finish) {
        g_main_context_push_thread_default(context_);
        auto* state = new CallState;
        state->cancellable = g_cancellable_new();
        state->context = context_;
        state->bound_ms = bound_ms_;
        arm_bound(state);
        GSource* grace = nullptr;
        auto* prompting = reinterpret_cast<PromptingService*>(service_);
        if (prompting) prompting->call = state;

        start(state->cancellable, state);
        while (!state->done && !state->gave_up) {
            if (state->timed_out && !grace) {
                grace = g_timeout_source_new(kCancelGraceMs);
                g_source_set_callback(grace, on_grace_over, state, nullptr);
                g_source_attach(grace, context_);
            }
            g_main_context_iteration(context_, TRUE);
        }
        if (prompting) prompting->call = nullptr;
        disarm_bound(state);
        if (grace) {
            g_source_destroy(grace);
            g_source_unref(grace);
        }

        const CallEnd end{state->done, state->timed_out};
        if (state->done) {
            finish(state->result);
            g_object_unref(state->result);
            g_object_unref(state->cancellable);
            delete state;
        } else {
            state->abandoned = true;
        }
        g_main_context_pop_thread_default(context_);
        return end;
    }

    std::mutex mutex_;
    guint bound_ms_;
    GMainContext* context_;
    SecretService* service_ = nullptr;
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound) {
    return std::make_shared<SecretServiceKeychain>(bound);
}

}  // namespace velmora::platform::keychain
