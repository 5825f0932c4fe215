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
    bool gone;        // a prompt ended because the service left the bus: this connection is spent
};

struct PromptingServiceClass {
    SecretServiceClass parent_class;
};

struct PromptStep {
    GTask* task;
    PromptingService* service;
    CallState* call;  // the call whose bound stopped for this prompt, or null
};

// True while some process owns `name` on the bus; asked of the bus itself, which answers at once.
bool owned_on_bus(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void on_prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<PromptStep*>(data);
    GError* error = nullptr;
    GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
    if (!value && !error) {
        // The prompt ended without a result: its service left the bus while it was shown (libsecret then
        // completes the prompt quietly), or it answered with a result of the wrong type. libsecret's own
        // steps after a prompt read the result of every prompt that did not fail, so this one must fail.
        GDBusProxy* proxy = G_DBUS_PROXY(source);
        if (!owned_on_bus(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy))) {
            step->service->gone = true;
            error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                                        std::string(kServiceGoneMessage).c_str());
        } else {
            error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the prompt gave no answer");
        }
    }
    if (step->call && --step->call->prompts_shown == 0) arm_bound(step->call);
    if (error) {
        g_task_return_error(step->task, error);
    } else {
        g_task_return_pointer(step->task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    }
    g_object_unref(step->task);
    g_object_unref(step->service);
    delete step;
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    auto* prompting = reinterpret_cast<PromptingService*>(g_object_ref(self));
    auto* step = new PromptStep{g_task_new(self, cancellable, callback, user_data), prompting, nullptr};
    CallState* call = prompting->call;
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
    auto* service = reinterpret_cast<PromptingService*>(instance);
    service->call = nullptr;
    service->gone = false;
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

// Errors after which the connection is worth no more: the service left the bus or was started anew (its
// objects and the session that wraps our secrets are gone with it), or the bus connection itself ended.
// An error of the service that GLib has no name for is one too: gnome-keyring's "no such session" is.
bool connection_spent(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_INTERFACE:
                return true;
            default:
                return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE ||
               error->code == G_IO_ERROR_CONNECTION_CLOSED || error->code == G_IO_ERROR_NOT_CONNECTED ||
               error->code == G_IO_ERROR_DBUS_ERROR;
    }
    return error->domain == SECRET_ERROR &&
           (error->code == SECRET_ERROR_NO_SUCH_OBJECT || error->code == SECRET_ERROR_PROTOCOL);
}

// How one attempt of a call ended: its outcome, and whether the connection it used is spent.
struct Attempt {
    Outcome outcome;
    bool spent = false;  // drop the connection; the next call opens a new one
    bool retry = false;  // the call may be made once more, on a new connection
};

// Takes the error over. A call cancelled by its bound reports the timeout, not the cancellation.
Attempt attempt_from(GError* error, bool timed_out, bool service_gone) {
    Attempt out;
    if (timed_out && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        out.outcome = timeout();
    } else {
        out.outcome = Outcome::failure(error->message ? error->message : "", error->code);
        // A service gone during its prompt is not asked again: a service started on demand in its place
        // would only show the person the prompt again. The call fails at once; the next one reconnects.
        out.spent = service_gone || connection_spent(error);
        out.retry = out.spent && !service_gone;
    }
    g_error_free(error);
    return out;
}

struct CallEnd {
    bool done;          // the callback came and `finish` has taken the result
    bool timed_out;     // the bound was reached (the call was cancelled)
    bool service_gone;  // the service left the bus while one of the call's prompts was shown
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
        drop_service();
        g_main_context_unref(context_);
    }

    Outcome set(std::string_view service, std::string_view account, std::string_view bytes) override {
        if (auto bad = check_names(service, account)) return *bad;
        std::lock_guard lock(mutex_);
        return with_service([&] { return set_once(service, account, bytes); });
    }

    ReadOutcome get(std::string_view service, std::string_view account) override {
        if (auto bad = check_names(service, account)) return {*bad, {}};
        std::lock_guard lock(mutex_);
        std::string bytes;
        Outcome outcome = with_service([&] { return get_once(service, account, bytes); });
        if (outcome.status != Status::Success) bytes.clear();
        return {std::move(outcome), std::move(bytes)};
    }

    Outcome remove(std::string_view service, std::string_view account) override {
        if (auto bad = check_names(service, account)) return *bad;
        std::lock_guard lock(mutex_);
        return with_service([&] { return remove_once(service, account); });
    }

  private:
    // Runs one call on the current connection; after an error that spent the connection, drops it, and
    // where the call may be repeated, opens a new connection once and repeats the call once. A Secret
    // Service started anew since the last call (its name has another owner) is connected to afresh first.
    // The caller holds mutex_.
    template <typename Once>
    Outcome with_service(Once once) {
        drop_service_if_restarted();
        for (int attempt = 0;; ++attempt) {
            Attempt result;
            if (auto absent = open_service()) {
                result = *absent;
            } else {
                result = once();
            }
            if (result.spent) drop_service();
            if (!result.retry || attempt == 1) return result.outcome;
        }
    }

    Attempt set_once(std::string_view service, std::string_view account, std::string_view bytes) {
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
        if (!end.done) return {timeout()};
        if (error) return attempt_from(error, end.timed_out, end.service_gone);
        return {stored ? Outcome::success() : Outcome::failure("", 0)};
    }

    Attempt get_once(std::string_view service, std::string_view account, std::string& bytes) {
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_lookup(service_, password_schema(), attributes.table, cancellable,
                                      on_call_done, state);
            },
            [&](GAsyncResult* result) { value = secret_service_lookup_finish(service_, result, &error); });
        if (!end.done) return {timeout()};
        if (error) {
            if (value) secret_value_unref(value);
            return attempt_from(error, end.timed_out, end.service_gone);
        }
        if (!value) return {Outcome::not_found()};
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        bytes.assign(data ? data : "", data ? length : 0);
        secret_value_unref(value);
        return {Outcome::success()};
    }

    Attempt remove_once(std::string_view service, std::string_view account) {
        Attributes attributes(service, account);
        GError* error = nullptr;
        bool removed = false;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_clear(service_, password_schema(), attributes.table, cancellable, on_call_done,
                                     state);
            },
            [&](GAsyncResult* result) { removed = secret_service_clear_finish(service_, result, &error); });
        if (!end.done) return {timeout()};
        if (error) return attempt_from(error, end.timed_out, end.service_gone);
        if (removed) return {Outcome::success()};
        // libsecret passes over items of a locked collection without an error; such an item is still
        // there, which is a failure to delete it, not the absence of an item.
        return {locked_item_remains(attributes) ? Outcome::failure(std::string(kLockedItemMessage), 0)
                                                : Outcome::not_found()};
    }

    // Connects to the Secret Service with a session for passing secrets, once; a failure is not kept, so
    // the next call tries again.
    std::optional<Attempt> open_service() {
        if (service_) return std::nullopt;
        GError* error = nullptr;
        SecretService* opened = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_open(prompting_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                    cancellable, on_call_done, state);
            },
            [&](GAsyncResult* result) { opened = secret_service_open_finish(result, &error); });
        if (!end.done) return Attempt{timeout()};
        if (error) {
            if (opened) g_object_unref(opened);
            Attempt failed = attempt_from(error, end.timed_out, false);
            // Nothing to drop and nothing to repeat: the next call opens anew in any case.
            failed.spent = failed.retry = false;
            return failed;
        }
        service_ = opened;
        owner_ = owner_of(service_);
        return std::nullopt;
    }

    static std::string owner_of(SecretService* service) {
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
        std::string out = owner ? owner : "";
        g_free(owner);
        return out;
    }

    // The connection follows the service's name on the bus (on this keychain's context, so its news waits
    // here until it is taken in): a service that left or was started anew since the connection was opened
    // has none of the connection's objects or its session.
    void drop_service_if_restarted() {
        if (!service_) return;
        g_main_context_push_thread_default(context_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        if (owner_of(service_) != owner_) drop_service();
    }

    // Lets the connection go. What the service leaves to be done on this context as it goes (the ends of
    // its D-Bus signal subscriptions) is done here, since nothing else iterates the context.
    void drop_service() {
        if (!service_) return;
        g_main_context_push_thread_default(context_);
        g_object_unref(service_);
        service_ = nullptr;
        owner_.clear();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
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

        const CallEnd end{state->done, state->timed_out, prompting && prompting->gone};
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
    std::string owner_;  // the unique bus name of the service when the connection was opened
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound) {
    return std::make_shared<SecretServiceKeychain>(bound);
}

}  // namespace velmora::platform::keychain
