// The writing languages: code, English name and native name.
export interface Language {
  code: string;
  english: string;
  native: string;
}

export const LANGUAGES: Language[] = [
  { code: "en", english: "English", native: "English" },
  { code: "en-US", english: "English (US)", native: "English (US)" },
  { code: "en-GB", english: "English (UK)", native: "English (UK)" },
  { code: "da", english: "Danish", native: "Dansk" },
  { code: "sv", english: "Swedish", native: "Svenska" },
  { code: "nb", english: "Norwegian", native: "Norsk bokmål" },
  { code: "fi", english: "Finnish", native: "Suomi" },
  { code: "is", english: "Icelandic", native: "Íslenska" },
  { code: "de", english: "German", native: "Deutsch" },
  { code: "de-CH", english: "German (Switzerland)", native: "Deutsch (Schweiz)" },
  { code: "nl", english: "Dutch", native: "Nederlands" },
  { code: "fr", english: "French", native: "Français" },
  { code: "fr-CA", english: "French (Canada)", native: "Français (Canada)" },
  { code: "es", english: "Spanish", native: "Español" },
  { code: "es-419", english: "Spanish (Latin America)", native: "Español (Latinoamérica)" },
  { code: "pt-PT", english: "Portuguese (Portugal)", native: "Português (Portugal)" },
  { code: "pt-BR", english: "Portuguese (Brazil)", native: "Português (Brasil)" },
  { code: "it", english: "Italian", native: "Italiano" },
  { code: "pl", english: "Polish", native: "Polski" },
  { code: "cs", english: "Czech", native: "Čeština" },
  { code: "sk", english: "Slovak", native: "Slovenčina" },
  { code: "hu", english: "Hungarian", native: "Magyar" },
  { code: "ro", english: "Romanian", native: "Română" },
  { code: "el", english: "Greek", native: "Ελληνικά" },
  { code: "et", english: "Estonian", native: "Eesti" },
  { code: "lv", english: "Latvian", native: "Latviešu" },
  { code: "lt", english: "Lithuanian", native: "Lietuvių" },
  { code: "uk", english: "Ukrainian", native: "Українська" },
  { code: "tr", english: "Turkish", native: "Türkçe" },
  { code: "ar", english: "Arabic", native: "العربية" },
  { code: "he", english: "Hebrew", native: "עברית" },
  { code: "hi", english: "Hindi", native: "हिन्दी" },
  { code: "id", english: "Indonesian", native: "Bahasa Indonesia" },
  { code: "th", english: "Thai", native: "ไทย" },
  { code: "vi", english: "Vietnamese", native: "Tiếng Việt" },
  { code: "ja", english: "Japanese", native: "日本語" },
  { code: "ko", english: "Korean", native: "한국어" },
  { code: "zh-CN", english: "Chinese (Simplified)", native: "简体中文" },
  { code: "zh-TW", english: "Chinese (Traditional)", native: "繁體中文" },
];

function find(code: string): Language | undefined {
  const lower = code.toLowerCase();
  return LANGUAGES.find((l) => l.code.toLowerCase() === lower)
    ?? LANGUAGES.find((l) => l.code.toLowerCase() === lower.split("-")[0]);
}

/** A language's English name: by exact code (any case), else by the code before "-", else the code. */
export const englishName = (code: string): string => find(code)?.english ?? code;
export const nativeName = (code: string): string => find(code)?.native ?? code;

/** Whether `have` covers `want`: equal ignoring case, or `want` is a regional form of `have`. */
export function languagesMatch(have: string, want: string): boolean {
  const a = have.toLowerCase();
  const b = want.toLowerCase();
  return a === b || b.startsWith(a + "-");
}
