// How the account and plan usage read in the account menu and the settings.
import type { Account, Usage } from "../lib/types";

export interface UsageRow {
  key: "five_hour" | "seven_day";
  label: string;
  sub: string;
  utilization: number;
  resetsAt: number | null;
}

/** The rows of the windows that report a numeric utilization. */
export function usageRows(usage: Usage | null | undefined): UsageRow[] {
  const w = usage?.unifiedWindows ?? {};
  const rows: UsageRow[] = [];
  const add = (key: UsageRow["key"], label: string, sub: string) => {
    const win = w[key];
    if (win && typeof win.utilization === "number") {
      rows.push({ key, label, sub, utilization: win.utilization, resetsAt: typeof win.resetsAt === "number" ? win.resetsAt : null });
    }
  };
  add("five_hour", "Current session", "5-hour limit");
  add("seven_day", "This week", "All models");
  return rows;
}

export function level(fraction: number): "high" | "mid" | "" {
  return fraction >= 0.9 ? "high" : fraction >= 0.7 ? "mid" : "";
}

export const percent = (f: number) => `${Math.round(f * 100)}%`;

function weekdayTime(seconds: number, locale?: string): string {
  return new Date(seconds * 1000).toLocaleString(locale, { weekday: "short", hour: "2-digit", minute: "2-digit" });
}

/** The account menu's reset text. */
export function resetText(resetsAt: number, now: number, locale?: string): string {
  const left = resetsAt - now;
  if (left <= 0) return "Resets now";
  if (left < 3600) return `Resets in ${Math.ceil(left / 60)} min`;
  if (left < 86400) return `Resets in ${Math.floor(left / 3600)} h ${Math.floor((left % 3600) / 60)} min`;
  return `Resets ${weekdayTime(resetsAt, locale)}`;
}

/** The settings' reset text: always the weekday and time. */
export function resetAt(resetsAt: number, locale?: string): string {
  return `Resets ${weekdayTime(resetsAt, locale)}`;
}

export function relativeAge(at: number, now: number): string {
  const age = now - at;
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86400) return `${Math.floor(age / 3600)} h ago`;
  return `${Math.floor(age / 86400)} d ago`;
}

const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** How the user is signed in, in words: the plan, the Console, an API key, or a Claude account. */
export function methodLabel(account: Account | null | undefined): string {
  if (account?.subscriptionType) return `Claude ${cap(account.subscriptionType)}`;
  if (account?.authMethod === "console") return "Anthropic Console";
  if (/api.?key/i.test(account?.authMethod ?? "") || (account as { apiKeySource?: unknown } | null | undefined)?.apiKeySource) return "API key";
  return "Claude account";
}

/** Who is signed in: the e-mail address, else (an API key has none) how they are signed in. */
export function identityLabel(account: Account | null | undefined): string {
  return account?.email?.trim() || methodLabel(account);
}

/** The avatar's letter: the e-mail's first, else the first of the sign-in method's label. */
export function avatarLetter(account: Account | null | undefined): string {
  const c = account?.email?.trim()?.[0];
  if (c) return c.toUpperCase();
  return account?.loggedIn ? methodLabel(account)[0] : "?";
}

/** The plan tag of the menu button: "Max", "Console" or nothing. */
export function planTag(account: Account | null | undefined): string {
  if (account?.subscriptionType) return cap(account.subscriptionType);
  if (account?.authMethod === "console") return "Console";
  return "";
}

/** The settings' plan line. */
export function planLine(account: Account): string {
  const base = methodLabel(account);
  return account.orgName ? `${base} · ${account.orgName}` : base;
}

/** The account popover's line under the name: "<tag> plan", else the sign-in method when the
 *  name above is the e-mail address; and the organisation. */
export function popoverLine(account: Account): string {
  const tag = planTag(account);
  const how = tag ? `${tag} plan` : account.email?.trim() ? methodLabel(account) : "";
  return [how, account.orgName ?? ""].filter(Boolean).join(" · ");
}
