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
    ~SecretServiceKeychain() override { g_main_context_unref(context_); }

    Outcome set(std::string_view service, std::string_view account, std::string_view bytes) override {
        if (auto bad = check_names(service, account)) return *bad;
        Attributes attributes(service, account);
        const std::string label = std::string(service) + " " + std::string(account);
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        GError* error = nullptr;
        bool stored = false;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_password_storev_binary(password_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value, cancellable, on_call_done, state);
            },
            [&](GAsyncResult* result) { stored = secret_password_store_finish(result, &error); });
        secret_value_unref(value);
        if (!end.done) return timeout();
        if (error) return failure_from(error, end.timed_out);
        return stored ? Outcome::success() : Outcome::failure("", 0);
    }

    ReadOutcome get(std::string_view service, std::string_view account) override {
        if (auto bad = check_names(service, account)) return {*bad, {}};
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_password_lookupv(password_schema(), attributes.table, cancellable, on_call_done,
                                        state);
            },
            [&](GAsyncResult* result) { value = secret_password_lookup_binary_finish(result, &error); });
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
        Attributes attributes(service, account);
        GError* error = nullptr;
        bool removed = false;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_password_clearv(password_schema(), attributes.table, cancellable, on_call_done, state);
            },
            [&](GAsyncResult* result) { removed = secret_password_clear_finish(result, &error); });
        if (!end.done) return timeout();
        if (error) return failure_from(error, end.timed_out);
        if (removed) return Outcome::success();
        // libsecret passes over items of a locked collection without an error; such an item is still
        // there, which is a failure to delete it, not the absence of an item.
        return locked_item_remains(attributes) ? Outcome::failure(std::string(kLockedItemMessage), 0)
                                               : Outcome::not_found();
    }

  private:
    // True when an item with these attributes exists (locked or not). A search that fails counts as none.
    // Searched without the schema: a locked gnome-keyring collection matches only the plain attributes.
    bool locked_item_remains(const Attributes& attributes) {
        GList* items = nullptr;
        GError* error = nullptr;
        const CallEnd end = run(
            [&](GCancellable* cancellable, CallState* state) {
                secret_service_search(nullptr, nullptr, attributes.table, SECRET_SEARCH_ALL, cancellable,
                                      on_call_done, state);
            },
            [&](GAsyncResult* result) { items = secret_service_search_finish(nullptr, result, &error); });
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
    // A call that does not even acknowledge its cancellation is abandoned (not done).
    template <typename Start, typename Finish>
    CallEnd run(Start start, Finish finish) {
        std::lock_guard lock(mutex_);
        g_main_context_push_thread_default(context_);
        auto* state = new CallState;
        state->cancellable = g_cancellable_new();

        GSource* bound = g_timeout_source_new(bound_ms_);
        g_source_set_callback(bound, on_bound_reached, state, nullptr);
        g_source_attach(bound, context_);
        GSource* grace = nullptr;

        start(state->cancellable, state);
        while (!state->done && !state->gave_up) {
            if (state->timed_out && !grace) {
                grace = g_timeout_source_new(kCancelGraceMs);
                g_source_set_callback(grace, on_grace_over, state, nullptr);
                g_source_attach(grace, context_);
            }
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(bound);
        g_source_unref(bound);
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
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound) {
    return std::make_shared<SecretServiceKeychain>(bound);
}

}  // namespace velmora::platform::keychain
