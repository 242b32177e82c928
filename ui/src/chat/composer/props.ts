// What the composer's host gives it: its choices, the lists to pick from, and the callbacks through
// which it reports each change (the host calls the commands).
import type { Attachment } from "../../lib/send";
import type { ComposerDraft } from "./draft.svelte";

export type { Attachment };

export interface ProjectItem {
  id: string;
  name: string;
  kind: string;
  builtin?: boolean;
  /** For a design system: the voice it suggests. */
  voice?: string | null;
}

export interface Repo {
  nameWithOwner: string;
  description?: string | null;
  isPrivate?: boolean;
}

export interface ComposerProps {
  variant: "chat" | "home";
  /**
   * The draft, its attachments and skills and the send queue, when the host keeps them: a project's
   * box is kept by the root so that it outlives the chat panel; Home keeps its own (its formats write
   * the prompt).
   */
  box?: ComposerDraft<Attachment>;
  placeholder: string;
  busy: boolean;
  allowEmpty?: boolean;
  projects?: ProjectItem[];
  currentId?: string | null;
  designSystem?: string | null;
  /** The chosen voice: a voice project's id, "none" for no voice, or nothing (the suggestion holds). */
  voice?: string | null;
  /** The chosen writing language's code. */
  language?: string | null;
  codebase?: string | null;
  references?: string[];
  model?: string | null;
  effort?: string | null;
  /** The session's skills: names or records with a name. */
  skills?: (string | { name?: string })[];
  /** Names of the session's MCP servers, for the connector hint. */
  mcpServers?: string[];
  allowedTools?: string[];
  thumbUrl?: (id: string) => string | null;
  onSubmit: (text: string, files: Attachment[], skills: string[]) => unknown;
  onStop?: () => unknown;
  onModel?: (model: string, effort: string) => unknown;
  onDesignSystem?: (id: string | null) => unknown;
  onVoice?: (value: string | null) => unknown;
  onLanguage?: (code: string | null) => unknown;
  onAddLanguage?: (voiceId: string, code: string) => unknown;
  onNewVoice?: () => unknown;
  /** Reads a voice's overview (the composer asks each voice once). */
  voiceOverview?: (id: string) => Promise<unknown>;
  onCodebase?: (source: string | null) => unknown;
  onReferences?: (ids: string[]) => unknown;
  onNewDesignSystem?: () => unknown;
  onOpenCodeFolder?: () => unknown;
  onManageConnectors?: () => unknown;
  onAllowTools?: (tools: string[]) => Promise<unknown>;
  pickFolder?: (title: string) => Promise<string | null>;
  openUrl?: (url: string) => void;
  listRepos?: () => Promise<Repo[]>;
  githubLogin?: () => Promise<unknown>;
  /** The most bytes one upload request may carry (the web bridge's limit); none when absent. */
  uploadLimit?: number | null;
}
