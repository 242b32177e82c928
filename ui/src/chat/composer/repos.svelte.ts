// The GitHub repositories the code menu offers: read once when the menu first opens, again after
// connecting GitHub. A failure is kept as the menu's text.
import { errorText } from "../../lib/client";
import type { Repo } from "./props";

export interface RepoOps {
  listRepos?: () => Promise<Repo[]>;
  githubLogin?: () => Promise<unknown>;
}

export class LinkedRepos {
  repos = $state<Repo[] | null>(null);
  error = $state("");
  loading = $state(false);
  connecting = $state(false);
  /** What failed last (listing or connecting), for a Retry. */
  #failed: (() => Promise<void>) | null = null;

  constructor(private ops: () => RepoOps) {}

  get expired(): boolean {
    return /expired/i.test(this.error);
  }

  /** Whether the error asks for GitHub to be connected. */
  get needsGithub(): boolean {
    return /connect github/i.test(this.error);
  }

  async load(): Promise<void> {
    const { listRepos } = this.ops();
    if (!listRepos || this.loading || (this.repos !== null && !this.error)) return;
    this.loading = true;
    try {
      this.repos = (await listRepos()) ?? [];
      this.error = "";
    } catch (e) {
      this.repos = [];
      this.error = errorText(e);
      this.#failed = () => this.load();
    } finally {
      this.loading = false;
    }
  }

  /** Tries what failed last again. */
  retry(): Promise<void> {
    return this.#failed?.() ?? Promise.resolve();
  }

  async connect(): Promise<void> {
    const { githubLogin } = this.ops();
    if (!githubLogin) return;
    this.connecting = true;
    try {
      await githubLogin();
      this.repos = null;
      this.error = "";
      await this.load();
    } catch (e) {
      this.error = errorText(e);
      this.#failed = () => this.connect();
    } finally {
      this.connecting = false;
    }
  }
}
