// The languages the interface offers (code, English name, native name), shared by every view.
export const LANGUAGES: readonly [string, string, string][] = [
  ["en", "English", "English"],
  ["en-US", "English (US)", "English (US)"],
  ["en-GB", "English (UK)", "English (UK)"],
  ["da", "Danish", "Dansk"],
  ["sv", "Swedish", "Svenska"],
  ["nb", "Norwegian", "Norsk bokmål"],
  ["fi", "Finnish", "Suomi"],
  ["is", "Icelandic", "Íslenska"],
  ["de", "German", "Deutsch"],
  ["de-CH", "German (Switzerland)", "Deutsch (Schweiz)"],
  ["nl", "Dutch", "Nederlands"],
  ["fr", "French", "Français"],
  ["fr-CA", "French (Canada)", "Français (Canada)"],
  ["es", "Spanish", "Español"],
  ["es-419", "Spanish (Latin America)", "Español (Latinoamérica)"],
  ["pt-PT", "Portuguese (Portugal)", "Português (Portugal)"],
  ["pt-BR", "Portuguese (Brazil)", "Português (Brasil)"],
  ["it", "Italian", "Italiano"],
  ["pl", "Polish", "Polski"],
  ["cs", "Czech", "Čeština"],
  ["sk", "Slovak", "Slovenčina"],
  ["hu", "Hungarian", "Magyar"],
  ["ro", "Romanian", "Română"],
  ["el", "Greek", "Ελληνικά"],
  ["et", "Estonian", "Eesti"],
  ["lv", "Latvian", "Latviešu"],
  ["lt", "Lithuanian", "Lietuvių"],
  ["uk", "Ukrainian", "Українська"],
  ["tr", "Turkish", "Türkçe"],
  ["ar", "Arabic", "العربية"],
  ["he", "Hebrew", "עברית"],
  ["hi", "Hindi", "हिन्दी"],
  ["id", "Indonesian", "Bahasa Indonesia"],
  ["th", "Thai", "ไทย"],
  ["vi", "Vietnamese", "Tiếng Việt"],
  ["ja", "Japanese", "日本語"],
  ["ko", "Korean", "한국어"],
  ["zh-CN", "Chinese (Simplified)", "简体中文"],
  ["zh-TW", "Chinese (Traditional)", "繁體中文"],
];

function find(code: string): readonly [string, string, string] | undefined {
  const lower = code.toLowerCase();
  const exact = LANGUAGES.find((l) => l[0].toLowerCase() === lower);
  if (exact) return exact;
  const base = lower.split("-")[0];
  return LANGUAGES.find((l) => l[0].toLowerCase() === base);
}

/** The English name of a language code; an unknown code names itself. */
export function englishName(code: string): string {
  return find(code)?.[1] ?? code;
}

/** The native name of a language code; an unknown code names itself. */
export function nativeName(code: string): string {
  return find(code)?.[2] ?? code;
}

/** Whether `b` is covered by `a`: equal ignoring case, or `b` is `a` with a region. */
export function languagesMatch(a: string, b: string): boolean {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  return x === y || y.startsWith(x + "-");
}
