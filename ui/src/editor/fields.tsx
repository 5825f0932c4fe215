import { createEffect, createMemo, createUniqueId, For, Show, type JSX } from 'solid-js';
import { translate } from '../i18n/current';
import { parseEvenSize, parsePort } from './profile';

// Each field shows the profile's value and is set from it again after every update. Solid skips a write
// when the bound value did not change (a refused entry stores the previous value again), so the handler puts
// the stored value back itself.
function showStored(input: HTMLInputElement, value: unknown): void {
  const text = String(value ?? '');
  if (input.value !== text) input.value = text;
}

function FieldLabel(props: { for: string; children: JSX.Element }) {
  return (
    <label class="field-label" for={props.for}>
      {props.children}
    </label>
  );
}

function Note(props: { text?: string }) {
  return (
    <Show when={props.text}>
      <p class="field-note">{props.text}</p>
    </Show>
  );
}

interface NumberFieldProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
}

function NumberField(
  props: NumberFieldProps & { min: number; max: number; step?: number; unit: string; parse: (t: string, p: number) => number },
) {
  const id = createUniqueId();
  return (
    <div class="field number-field">
      <FieldLabel for={id}>{props.label}</FieldLabel>
      <div class="number-row">
        <input
          id={id}
          type="number"
          min={props.min}
          max={props.max}
          step={props.step}
          value={props.value}
          onChange={(e) => {
            const next = props.parse(e.currentTarget.value, props.value);
            props.onChange(next);
            showStored(e.currentTarget, next);
          }}
        />
        <span class="unit">{translate(props.unit)}</span>
      </div>
    </div>
  );
}

export function PortField(props: NumberFieldProps) {
  return (
    <NumberField
      label={props.label}
      value={props.value}
      onChange={(v) => props.onChange(v)}
      min={1}
      max={65535}
      unit="unit.port"
      parse={parsePort}
    />
  );
}

export function SizeField(props: NumberFieldProps) {
  return (
    <NumberField
      label={props.label}
      value={props.value}
      onChange={(v) => props.onChange(v)}
      min={640}
      max={7680}
      step={2}
      unit="unit.px"
      parse={parseEvenSize}
    />
  );
}

export function ToggleField(props: { label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label class="toggle">
      <input
        type="checkbox"
        class="toggle-input"
        role="switch"
        checked={props.checked}
        onChange={(e) => {
          const checked = e.currentTarget.checked;
          props.onChange(checked);
          if (e.currentTarget.checked !== checked) e.currentTarget.checked = checked;
        }}
      />
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-knob" />
      </span>
      <span class="toggle-label">{props.label}</span>
    </label>
  );
}

export function TextField(props: {
  label: string;
  value: unknown;
  onInput: (text: string) => void;
  placeholder?: string;
  note?: string;
  wide?: boolean;
  type?: string;
  class?: string;
}) {
  const id = createUniqueId();
  return (
    <div class={`field ${props.class ?? ''}`} classList={{ wide: props.wide }}>
      <FieldLabel for={id}>{props.label}</FieldLabel>
      <input
        id={id}
        type={props.type ?? 'text'}
        value={String(props.value ?? '')}
        placeholder={props.placeholder}
        spellcheck={false}
        autocomplete="off"
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      <Note text={props.note} />
    </div>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

export function SelectField(props: {
  label: string;
  value: unknown;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
}) {
  const id = createUniqueId();
  let select!: HTMLSelectElement;
  const options = createMemo(() => props.options);
  // A select keeps no value of its own across a change of its options: the browser picks the first option
  // whenever the chosen one is replaced (a language change renders new labels). So the value is put back
  // after every change of the options as well as of the value; this runs after the options are in place.
  // A value without an option (a hand-edited file) leaves no option chosen. The effect runs on every edit of
  // the profile (the value is read from it), and the engine repaints a select whose value is set even to the
  // one it has: written only when it differs, a key typed elsewhere repaints no select.
  createEffect(() => {
    options();
    const value = String(props.value);
    if (select.value !== value) select.value = value;
  });
  return (
    <div class="field">
      <FieldLabel for={id}>{props.label}</FieldLabel>
      <select id={id} ref={select} onChange={(e) => props.onChange(e.currentTarget.value)}>
        <For each={options()}>{(option) => <option value={option.value}>{option.label}</option>}</For>
      </select>
    </div>
  );
}

export function PasswordField(props: {
  label: string;
  placeholder: string;
  note: string;
  value: string;
  onInput: (text: string) => void;
  shown: boolean;
  onToggleShown: () => void;
  onRemove: () => void;
}) {
  const id = createUniqueId();
  return (
    <div class="field wide password-field">
      <FieldLabel for={id}>{props.label}</FieldLabel>
      <div class="password-row">
        <input
          id={id}
          type={props.shown ? 'text' : 'password'}
          value={props.value}
          placeholder={props.placeholder}
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => props.onInput(e.currentTarget.value)}
        />
        <button type="button" class="ghost reveal" aria-controls={id} aria-pressed={props.shown} onClick={() => props.onToggleShown()}>
          {translate(props.shown ? 'action.hide' : 'action.reveal')}
        </button>
        <Show when={props.value !== ''}>
          <button type="button" class="ghost danger remove-password" onClick={() => props.onRemove()}>
            {translate('action.remove')}
          </button>
        </Show>
      </div>
      <Note text={props.note} />
    </div>
  );
}
