// Home's own state: where the user is (section, search, list layout), the draft of a new project
// and the remembered choices (layout, design system, voice, language, whether tips are open).
import type { Attachment } from "../lib/app.svelte";
import { KEYS, readKey, writeKey } from "../lib/storage";
import type { DesignTemplate, Project } from "../lib/types";
import { promptForFormat, type Format } from "./formats";
import { createOptions, templateFormat, type CreateMode } from "./create";
import type { Section } from "./listing";
import { NewProjectDraft } from "../chat/composer/draft.svelte";

export class HomeState {
  section = $state<Section>("home");
  query = $state("");
  starredOnly = $state(false);
  layout = $state<"list" | "grid">(readKey(KEYS.view) === "grid" ? "grid" : "list");
  createMode = $state<CreateMode>("design");
  designSystem = $state<string | null>(readKey(KEYS.designSystem));
  voice = $state<string | null>(readKey(KEYS.voice));
  language = $state<string | null>(readKey(KEYS.language));
  languages = $state<string[]>(["en"]);
  creating = $state(false);
  error = $state("");
  tipsOpen = $state(readKey(KEYS.tipsOpen) === "1");

  /**
   * `draft` is the prompt box with its files and skills and the choices made with it (format,
   * linked code, references, model, effort); the root keeps it, so it outlives Home.
   */
  constructor(readonly draft: NewProjectDraft = new NewProjectDraft()) {}

  get box() { return this.draft.box; }
  get format(): string | null { return this.draft.format; }
  set format(v: string | null) { this.draft.format = v; }
  get codebase(): string | null { return this.draft.codebase; }
  set codebase(v: string | null) { this.draft.codebase = v; }
  get references(): string[] { return this.draft.references; }
  set references(v: string[]) { this.draft.references = v; }
  get model(): string | null { return this.draft.model; }
  set model(v: string | null) { this.draft.model = v; }
  get effort(): string | null { return this.draft.effort; }
  set effort(v: string | null) { this.draft.effort = v; }

  get prompt(): string {
    return this.box.text;
  }
  set prompt(text: string) {
    this.box.text = text;
  }
  get files(): Attachment[] {
    return this.box.files;
  }
  set files(files: Attachment[]) {
    this.box.files = files;
  }

  get searching(): boolean {
    return this.query.trim() !== "";
  }

  chooseSystem(id: string | null) {
    this.designSystem = id;
    writeKey(KEYS.designSystem, id);
  }
  chooseVoice(id: string | null) {
    this.voice = id;
    writeKey(KEYS.voice, id);
  }
  chooseLanguage(code: string | null) {
    this.language = code;
    writeKey(KEYS.language, code);
  }
  setLayout(l: "list" | "grid") {
    this.layout = l;
    writeKey(KEYS.view, l);
  }
  toggleTips() {
    this.tipsOpen = !this.tipsOpen;
    writeKey(KEYS.tipsOpen, this.tipsOpen ? "1" : "0");
  }

  /** A remembered design system or voice that no longer exists is dropped once the list is known. */
  dropMissing(projects: Project[]) {
    if (!projects.length) return;
    if (this.designSystem && !projects.some((p) => p.id === this.designSystem)) this.chooseSystem(null);
    if (this.voice && this.voice !== "none" && !projects.some((p) => p.id === this.voice)) this.chooseVoice(null);
  }

  chooseFormat(f: Format) {
    this.format = f.id === "blank" ? null : f.id;
    this.prompt = promptForFormat(this.prompt, f);
  }

  chooseTemplate(t: DesignTemplate) {
    this.chooseSystem(t.systemId);
    this.format = templateFormat(t.path);
    this.createMode = "design";
  }

  /** What the new project is made with, with the files the prompt box sent. */
  options(files: Attachment[] = this.files) {
    return createOptions({
      mode: this.createMode, files, format: this.format, designSystem: this.designSystem,
      voice: this.voice, language: this.language, languages: this.languages, references: this.references,
      codebase: this.codebase, model: this.model, effort: this.effort,
    });
  }

  /** After a project was made from it, the draft starts empty (the model and effort stay chosen). */
  clearDraft() {
    this.codebase = null;
    this.references = [];
    this.format = null;
    this.prompt = "";
    this.files = [];
  }
}
