// The list of what teammates share and joining one of them. The list read last is kept across
// visits of Home (see SharedCache).
import { errorText } from "../lib/client";
import type { Project, SharedList } from "../lib/types";
import { SharedCache, sharedEntries, type SharedEntry } from "./shared";

export interface SharedOps {
  sharedProjects(): Promise<SharedList | null>;
  joinShared(repo: string, invitation: string | number | null): Promise<Project>;
}

const cache = new SharedCache();

export class SharedProjects {
  list = $state<SharedEntry[]>(cache.last);
  joining = $state<string | null>(null);
  error = $state("");

  constructor(private ops: SharedOps, private now: () => number = Date.now) {}

  async load(): Promise<void> {
    const fresh = cache.fresh(this.now());
    if (fresh) {
      this.list = fresh;
      return;
    }
    try {
      const next = sharedEntries(await this.ops.sharedProjects());
      this.list = next;
      cache.set(next, this.now());
    } catch {
      this.list = [];
    }
  }

  /** Joins the entry; `opened` gets the joined project. A failure stays on the list as its error. */
  async join(entry: SharedEntry, opened: (p: Project) => Promise<void>): Promise<void> {
    this.joining = entry.repo;
    this.error = "";
    try {
      const project = await this.ops.joinShared(entry.repo, entry.invitation ? entry.id : null);
      this.list = this.list.filter((s) => s !== entry);
      cache.drop(entry.repo);
      await opened(project);
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.joining = null;
    }
  }
}
