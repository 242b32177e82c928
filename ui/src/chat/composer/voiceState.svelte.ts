// The voice state a message box keeps: the voice in effect (chosen or suggested by the design system)
// and the overviews read so far, each voice asked once for the life of the box.
import { OverviewCache, suggestedVoice, voiceInEffect, type OverviewState, type VoiceProject } from "./voice";

export interface VoiceInputs {
  projects: VoiceProject[];
  designSystem: string | null | undefined;
  /** The chosen voice: an id, "none", or nothing. */
  voice: string | null | undefined;
}

export class ComposerVoice {
  // Set by the constructor; the derived values below are read only after it ran.
  #inputs: () => VoiceInputs = () => ({ projects: [], designSystem: null, voice: null });
  #cache: OverviewCache;

  /** Settled overviews by voice id; a voice missing here is still being read. */
  overviews = $state<Record<string, OverviewState>>({});
  suggestion = $derived(suggestedVoice(this.#inputs().projects, this.#inputs().designSystem));
  effective = $derived(voiceInEffect(this.#inputs().voice, this.suggestion));
  /** The voice in effect's name; null when no voice is in effect (or it is not in the list). */
  name = $derived(this.effective ? this.#inputs().projects.find((p) => p.id === this.effective)?.name ?? null : null);
  /** The overview of the voice in effect (false when there is none). */
  overview = $derived<OverviewState>(this.effective ? this.overviews[this.effective] : false);
  /** The design system's name when the voice in effect is its suggestion. */
  suggestedBy = $derived(
    this.effective && !this.#inputs().voice && this.effective === this.suggestion?.id ? this.suggestion.system || "the design system" : null,
  );

  /** `load` reads a voice's overview; without one every voice counts as having none. */
  constructor(inputs: () => VoiceInputs, load: () => ((id: string) => Promise<unknown>) | undefined) {
    this.#inputs = inputs;
    this.#cache = new OverviewCache(
      (id) => { const read = load(); return read ? read(id) : Promise.resolve(null); },
      () => { this.overviews = this.#cache.snapshot(); },
    );
  }

  /** Reads the overview of the voice in effect (once). */
  wantEffective(): void {
    this.#cache.want(this.effective);
  }

  /** Reads the overviews of all voices (each once), as opening the voice menu does. */
  wantAll(): void {
    for (const p of this.#inputs().projects) if (p.kind === "voice") this.#cache.want(p.id);
  }
}
