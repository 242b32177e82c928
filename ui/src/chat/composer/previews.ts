// Thumbnails of attached images: one object address per file, released when the file leaves.
export class Previews {
  #urls = new Map<File, string>();

  constructor(
    private create: (f: File) => string = (f) => URL.createObjectURL(f),
    private revoke: (url: string) => void = (u) => URL.revokeObjectURL(u),
  ) {}

  /** The image's address, made on first use; null for a file that is not an image. */
  of(f: File): string | null {
    if (!f.type.startsWith("image/")) return null;
    let url = this.#urls.get(f);
    if (!url) {
      url = this.create(f);
      this.#urls.set(f, url);
    }
    return url;
  }

  release(list: { file?: File }[]): void {
    for (const a of list) {
      const url = a.file ? this.#urls.get(a.file) : undefined;
      if (url && a.file) {
        this.revoke(url);
        this.#urls.delete(a.file);
      }
    }
  }
}
