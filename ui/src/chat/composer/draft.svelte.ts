// What the user is writing in one message box: the draft, its attachments and skills, and the
// messages queued while the agent works. A project's box lives in the application root, so it
// outlives the chat panel: switching the side panel, picking a tool, or going to Home and back
// loses none of it, and the queue goes on sending while the panel is not shown.
import type { Attachment } from "../../lib/send";
import { draftRestored, wasSent } from "./keep";
import { Previews } from "./previews";
import { SendQueue, type QueueEntry } from "./rules";

/** Sends one message; an answer of false (or a failure) means it did not go. */
export type Sender<A> = (e: QueueEntry<A>) => unknown;

export class ComposerDraft<A extends { file?: File } = Attachment> {
  text = $state("");
  files = $state.raw<A[]>([]);
  skills = $state.raw<string[]>([]);
  queued = $state.raw<QueueEntry<A>[]>([]);
  held = $state(false);
  stopped = $state(false);
  /** Image previews of the attachments, kept with them so a shown box draws them at once. */
  readonly previews = new Previews();
  readonly queue: SendQueue<A>;
  #fallback: Sender<A>;
  #sender: Sender<A> | null = null;

  /** `send` is how queued messages go while no view shows the box. */
  constructor(send: Sender<A> = () => false, busy = false) {
    this.#fallback = send;
    this.queue = new SendQueue<A>(
      (e) => void this.sendKeeping(e),
      () => {
        this.queued = this.queue.entries;
        this.held = this.queue.held;
        this.stopped = this.queue.stopped;
      },
    );
    this.queue.lastBusy = busy;
  }

  /** While a view shows the box, its messages go through the view's own send. Answers the detach. */
  attach(send: Sender<A>): () => void {
    this.#sender = send;
    return () => {
      if (this.#sender === send) this.#sender = null;
    };
  }

  /** Sends a message; one that did not go comes back into the box, ahead of what was typed since. */
  async sendKeeping(e: QueueEntry<A>, send: Sender<A> = this.#sender ?? this.#fallback): Promise<boolean> {
    let result: unknown;
    try {
      result = send(e);
    } catch (err) {
      result = Promise.reject(err);
    }
    if (await wasSent(result)) return true;
    this.restore(e);
    return false;
  }

  /** Puts a message back into the box (its text first, its files and skills added). */
  restore(e: { text: string; files: A[]; skills: string[] }): void {
    this.text = draftRestored(this.text, e.text);
    this.files = [...e.files, ...this.files.filter((f) => !e.files.includes(f))];
    this.skills = [...new Set([...e.skills, ...this.skills])];
  }

  /** Empties the box after its message went out or joined the queue. */
  clear(): void {
    this.text = "";
    this.files = [];
    this.skills = [];
  }

  /** The host's busy flag, known anew: an idle host takes the next queued message. */
  busy(on: boolean): void {
    this.queue.update(on);
  }

  dispose(): void {
    this.queue.dispose();
    this.previews.release(this.files);
  }
}

/**
 * What the user is putting together for a new project on Home: the prompt box (text, attachments,
 * skills) and the choices made with it (format, linked code, references, model and effort). It
 * lives in the application root beside the projects' boxes, so opening a project and coming back
 * to Home finds it as it was left.
 */
export class NewProjectDraft {
  readonly box = new ComposerDraft<Attachment>();
  format = $state<string | null>(null);
  codebase = $state<string | null>(null);
  references = $state<string[]>([]);
  model = $state<string | null>(null);
  effort = $state<string | null>(null);
}

/** Each project's message box, made on first use. */
export class ComposerDrafts {
  #boxes = new Map<string, ComposerDraft>();

  constructor(
    private send: (id: string, e: QueueEntry<Attachment>) => unknown,
    private isBusy: (id: string) => boolean = () => false,
  ) {}

  of(id: string): ComposerDraft {
    let box = this.#boxes.get(id);
    if (!box) {
      box = new ComposerDraft<Attachment>((e) => this.send(id, e), this.isBusy(id));
      this.#boxes.set(id, box);
    }
    return box;
  }

  /** Puts a message that could not go out back into the project's box. */
  keep(id: string, e: { text: string; files: Attachment[]; skills: string[] }): void {
    this.of(id).restore(e);
  }

  busy(id: string, on: boolean): void {
    this.#boxes.get(id)?.busy(on);
  }

  drop(id: string): void {
    this.#boxes.get(id)?.dispose();
    this.#boxes.delete(id);
  }
}
