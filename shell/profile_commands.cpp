#include "shell/profile_commands.hpp"

#include <utility>

#include "platform/keychain/keychain_thread.hpp"
#include "profiles/keychain_passwords.hpp"
#include "profiles/profile_list.hpp"
#include "profiles/profile_store.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {
namespace {

using PasswordSave = profiles::JsonResult (*)(std::string_view, std::string_view);
using PasswordRead = profiles::JsonResult (*)(std::string_view);

// Runs `operation` on the keychain thread, after every keychain call asked for before it, and replies from
// there once it has ended. The main thread goes on at once: the call may wait for the person at a prompt.
template <typename Operation>
void reply_after_keychain(const Invoke& request, Operation operation) {
    platform::keychain::post_keychain_task(
        [reply = request.reply, operation = std::move(operation)] { reply_with(reply, operation()); });
}

void with_id_and_password(const Invoke& request, PasswordSave operation) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return reply_with(request.reply, tl::unexpected(std::move(id.error())));
    auto password = read_text_arg(request, "password");
    if (!password) return reply_with(request.reply, tl::unexpected(std::move(password.error())));
    reply_after_keychain(request, [operation, id = std::move(*id), password = std::move(*password)] {
        return CommandResult(operation(id, password));
    });
}

void with_id(const Invoke& request, PasswordRead operation) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return reply_with(request.reply, tl::unexpected(std::move(id.error())));
    reply_after_keychain(request, [operation, id = std::move(*id)] { return CommandResult(operation(id)); });
}

}  // namespace

CommandResult list_profiles_command(Shell& app, const Invoke&) {
    return profiles::list_profiles(app.state().get<profiles::ProfileStore>());
}

CommandResult save_profile_command(Shell& app, const Invoke& request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return tl::unexpected(std::move(profile.error()));
    return profiles::save_profile(app.state().get<profiles::ProfileStore>(), *profile);
}

void delete_profile_command(Shell& app, Invoke request) {
    auto id = read_text_arg(request, "id");
    if (!id) return reply_with(request.reply, tl::unexpected(std::move(id.error())));
    // The file's part here, under the store's lock; the keychain's part after the keychain calls asked for
    // before it, without the lock, so that no profile command on the main thread waits for the keychain.
    auto removed = profiles::remove_profile_from_file(app.state().get<profiles::ProfileStore>(), *id);
    if (!removed) return reply_with(request.reply, tl::unexpected(std::move(removed.error())));
    reply_after_keychain(request, [id = std::move(*id)] {
        profiles::delete_keychain_items(id);
        return CommandResult(nullptr);
    });
}

void save_password_command(Shell&, Invoke request) {
    with_id_and_password(request, profiles::save_password);
}
void load_password_command(Shell&, Invoke request) {
    with_id(request, profiles::load_password);
}
void forget_password_command(Shell&, Invoke request) {
    with_id(request, profiles::forget_password);
}
void save_gateway_password_command(Shell&, Invoke request) {
    with_id_and_password(request, profiles::save_gateway_password);
}
void load_gateway_password_command(Shell&, Invoke request) {
    with_id(request, profiles::load_gateway_password);
}
void forget_gateway_password_command(Shell&, Invoke request) {
    with_id(request, profiles::forget_gateway_password);
}

}  // namespace velmora::shell
