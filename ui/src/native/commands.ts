// The application's native commands by name: the argument object each one reads and the value it answers
// with. invoke() takes only these names, so a misspelt command or a missing argument fails the type check
// instead of failing at run time with the shell's not-found or invalid-argument text.
import type { ProfileObject } from '../frame/state';

type NoArgs = Record<string, never>;
type ProfileIdArgs = { profileId: string };
type PasswordArgs = { profileId: string; password: string };

export interface NativeCommands {
  list_profiles: { args: NoArgs; reply: ProfileObject[] };
  save_profile: { args: { profile: ProfileObject }; reply: ProfileObject };
  delete_profile: { args: { id: string }; reply: null };
  save_password: { args: PasswordArgs; reply: null };
  load_password: { args: ProfileIdArgs; reply: string | null };
  forget_password: { args: ProfileIdArgs; reply: null };
  save_gateway_password: { args: PasswordArgs; reply: null };
  load_gateway_password: { args: ProfileIdArgs; reply: string | null };
  forget_gateway_password: { args: ProfileIdArgs; reply: null };
  connect_profile: { args: { profile: ProfileObject }; reply: null };
  start_vnc_session: { args: { profile: ProfileObject }; reply: { websocketUrl: string } };
  start_ssh_session: { args: { profile: ProfileObject; columns: number; rows: number }; reply: null };
  // data: text, whose UTF-8 bytes are written, or the bytes themselves, each 0 to 255.
  write_ssh_session: { args: { profileId: string; data: string | number[] }; reply: null };
  resize_ssh_session: { args: { profileId: string; columns: number; rows: number }; reply: null };
  stop_ssh_session: { args: ProfileIdArgs; reply: null };
  close_terminal_session: { args: ProfileIdArgs; reply: null };
  take_pending_link: { args: NoArgs; reply: string | null };
  minimize_window: { args: NoArgs; reply: null };
  minimize_terminal_window: { args: NoArgs; reply: null };
}

export type NativeCommand = keyof NativeCommands;
export type NativeArgs<C extends NativeCommand> = NativeCommands[C]['args'];
export type NativeReply<C extends NativeCommand> = NativeCommands[C]['reply'];

// Every name exactly once: the type check refuses a name missing here or one that is not a command.
const everyName: { [C in NativeCommand]: true } = {
  list_profiles: true,
  save_profile: true,
  delete_profile: true,
  save_password: true,
  load_password: true,
  forget_password: true,
  save_gateway_password: true,
  load_gateway_password: true,
  forget_gateway_password: true,
  connect_profile: true,
  start_vnc_session: true,
  start_ssh_session: true,
  write_ssh_session: true,
  resize_ssh_session: true,
  stop_ssh_session: true,
  close_terminal_session: true,
  take_pending_link: true,
  minimize_window: true,
  minimize_terminal_window: true,
};

// The names at run time, for holding them against the native side's own table.
export const nativeCommandNames = Object.keys(everyName) as NativeCommand[];
