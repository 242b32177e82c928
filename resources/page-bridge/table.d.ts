// Declarations of table.js for the interface's TypeScript.
export declare const FROM_PAGE: Readonly<Record<string, { readonly canvas: boolean; readonly present: boolean }>>;
export declare const TO_PAGE: Readonly<Record<string, boolean>>;
