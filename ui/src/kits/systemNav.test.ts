import { describe, expect, it } from "vitest";
import { itemName, readmeAddress, systemNav } from "./systemNav";

describe("the design-system navigation", () => {
  it("groups the pages by role in a fixed order, leaving out variants, nested pages and empty groups", () => {
    const pages = [
      "index.html", "pricing.html", "pricing.v2.html", "theme.html",
      "components/date-picker.html", "components/button_group.html",
      "templates/landing/index.html", "templates/landing/hero.html", "templates/checkout.html",
      "docs/notes/extra.html",
    ];
    expect(systemNav(pages)).toEqual([
      { group: "Templates", items: [{ page: "templates/landing/index.html", name: "Landing" }, { page: "templates/checkout.html", name: "Checkout" }] },
      { group: "Components", items: [{ page: "components/date-picker.html", name: "Date picker" }, { page: "components/button_group.html", name: "Button group" }] },
      { group: "Theme", items: [{ page: "theme.html", name: "Parameters" }] },
      { group: "Pages", items: [{ page: "index.html", name: "Overview" }, { page: "pricing.html", name: "Pricing" }] },
    ]);
  });

  it.each([
    ["foundations/color-scales.html", "Color scales"],
    ["components/forms/index.html", "Forms"],
    ["about_us.html", "About us"],
  ])("names %s %s", (page, name) => expect(itemName(page)).toBe(name));

  it("reads the readme over the preview base without the cache", () => {
    expect(readmeAddress("http://127.0.0.1:4100/p/ab/", 42)).toBe("http://127.0.0.1:4100/p/ab/DESIGN.md?raw=1&t=42");
  });
});
