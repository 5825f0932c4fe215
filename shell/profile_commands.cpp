#include "shell/profile_commands.hpp"

#include "profiles/keychain_passwords.hpp"
#include "profiles/profile_list.hpp"
#include "profiles/profile_store.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {
namespace {

using PasswordSave = profiles::JsonResult (*)(std::string_view, std::string_view);
using PasswordRead = profiles::JsonResult (*)(std::string_view);

CommandResult with_id_and_password(const Invoke& request, PasswordSave operation) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return tl::unexpected(std::move(id.error()));
    auto password = read_text_arg(request, "password");
    if (!password) return tl::unexpected(std::move(password.error()));
    return operation(*id, *password);
}

CommandResult with_id(const Invoke& request, PasswordRead operation) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return tl::unexpected(std::move(id.error()));
    return operation(*id);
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

CommandResult delete_profile_command(Shell& app, const Invoke& request) {
    auto id = read_text_arg(request, "id");
    if (!id) return tl::unexpected(std::move(id.error()));
    return profiles::delete_profile(app.state().get<profiles::ProfileStore>(), *id);
}

CommandResult save_password_command(Shell&, const Invoke& request) {
    return with_id_and_password(request, profiles::save_password);
}
CommandResult load_password_command(Shell&, const Invoke& request) {
    return with_id(request, profiles::load_password);
}
CommandResult forget_password_command(Shell&, const Invoke& request) {
    return with_id(request, profiles::forget_password);
}
CommandResult save_gateway_password_command(Shell&, const Invoke& request) {
    return with_id_and_password(request, profiles::save_gateway_password);
}
CommandResult load_gateway_password_command(Shell&, const Invoke& request) {
    return with_id(request, profiles::load_gateway_password);
}
CommandResult forget_gateway_password_command(Shell&, const Invoke& request) {
    return with_id(request, profiles::forget_gateway_password);
}

}  // namespace velmora::shell
