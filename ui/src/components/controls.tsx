import type { ComponentChildren, JSX } from "preact";
import { useId, useState } from "preact/hooks";
import { Icon } from "./icons";

export function Group({ title, hint, children }: { title: string; hint?: string; children: ComponentChildren }) {
  return (
    <section class="group">
      <div class="group-head">
        <span class="group-title">{title}</span>
        {hint && <span class="group-hint">{hint}</span>}
      </div>
      {children}
    </section>
  );
}

export interface ToggleProps {
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
  label: string;
  hint?: string;
}

/** A switch row: the whole row toggles, the switch itself is a real checkbox for keyboard and assistive technology. */
export function Toggle({ checked, disabled = false, onChange, label, hint }: ToggleProps) {
  const hintId = useId();
  return (
    <label class={disabled ? "toggle disabled" : "toggle"}>
      <span class="toggle-text">
        <span class="toggle-label">{label}</span>
        {hint && (
          <span class="toggle-hint" id={hintId}>
            {hint}
          </span>
        )}
      </span>
      <input
        type="checkbox"
        role="switch"
        class="toggle-input"
        checked={checked}
        disabled={disabled}
        aria-label={label}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="switch" aria-hidden="true">
        <span class="switch-knob" />
      </span>
    </label>
  );
}

export interface NumberFieldProps {
  value: number;
  min?: number;
  max?: number;
  /** The job takes the number rounded to a whole one (halves up: every bound is positive). */
  whole?: boolean;
  suffix?: string;
  onChange(value: number): void;
  disabled?: boolean;
  label?: string;
  class?: string;
}

function shown(value: number): string {
  return typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

/** The number a field's text stands for, or null while it is empty or not a number. */
function parsed(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** What a job makes of `n`: raised to min, lowered to max, rounded when whole. */
function numberForJob(n: number, { min, max, whole = false }: Pick<NumberFieldProps, "min" | "max" | "whole">): number {
  let used = n;
  if (min !== undefined) used = Math.max(min, used);
  if (max !== undefined) used = Math.min(max, used);
  return whole ? Math.round(used) : used;
}

/**
 * A number input with its unit. Typing passes every complete number on as
 * typed; when the user leaves the field it takes the number the job will use
 * (within min and max, whole where the job rounds), an emptied or unreadable
 * field counting as 0, so the field never shows a size the job will not use
 * and clearing it to type a new value is not fought.
 */
export function NumberField({ value, min, max, whole, suffix, onChange, disabled = false, label, class: className }: NumberFieldProps) {
  // The text being typed; null while the field shows the stored value.
  const [draft, setDraft] = useState<string | null>(null);

  const onInput = (event: JSX.TargetedEvent<HTMLInputElement>) => {
    const text = event.currentTarget.value;
    setDraft(text);
    const n = parsed(text);
    if (n !== null) onChange(n);
  };

  const onBlur = () => {
    if (draft !== null) {
      const used = numberForJob(parsed(draft) ?? 0, { min, max, whole });
      if (used !== value) onChange(used);
    }
    setDraft(null);
  };

  return (
    <span class={className ? `number-field ${className}` : "number-field"}>
      <input
        type="number"
        value={draft ?? shown(value)}
        min={min}
        max={max}
        step="any"
        disabled={disabled}
        aria-label={label}
        onInput={onInput}
        onBlur={onBlur}
      />
      {suffix && <span class="number-suffix">{suffix}</span>}
    </span>
  );
}

export interface Choice<T extends string | number> {
  value: T;
  label: string;
}

/** What a row of choices and a drop-down list both take. */
interface ChoicesProps<T extends string | number> {
  label: string;
  choices: ReadonlyArray<Choice<T>>;
  disabled?: boolean;
  onChange(value: T): void;
}

export function Segmented<T extends string | number>({ label, choices, value, disabled = false, onChange }: ChoicesProps<T> & { value: T }) {
  return (
    <div class="segmented" role="group" aria-label={label}>
      {choices.map((choice) => (
        <button
          type="button"
          key={choice.value}
          class={choice.value === value ? "active" : ""}
          aria-pressed={choice.value === value}
          disabled={disabled}
          onClick={() => onChange(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export function Select<T extends string>({ label, choices, value, disabled = false, onChange }: ChoicesProps<T> & { value: string }) {
  return (
    <span class="select">
      <select aria-label={label} value={value} disabled={disabled} onChange={(event) => onChange(event.currentTarget.value as T)}>
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
      <Icon name="chevronDown" size={14} class="select-chevron" />
    </span>
  );
}
