// The demo mode: every command is answered inside the page from canned data; nothing leaves it.
import { demoAnswers, demoProjects } from "./fixtures";

const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

export function createDemo() {
  const settings: Record<string, unknown> = { setupDone: true };
  let githubSignedIn = false;

  return async function answer(cmd: string, args: unknown): Promise<unknown> {
    const a = (args && typeof args === "object" ? args : {}) as Record<string, unknown>;
    switch (cmd) {
      case "settings":
        return clone(settings);
      case "set_setting": {
        const key = String(a.key ?? "");
        if (a.value === null || a.value === undefined) delete settings[key];
        else settings[key] = a.value;
        return clone(settings);
      }
      case "github_repos":
        if (!githubSignedIn) throw new Error("GitHub sign-in has expired or was revoked; connect GitHub again");
        return [{ nameWithOwner: "harbor/trail-planner", description: "The trail planner app", isPrivate: true, updatedAt: new Date().toISOString() }];
      case "github_login":
        githubSignedIn = true;
        return "demo";
      case "create_project":
        return { ...clone(demoProjects[0]), id: `demo-${Date.now()}`, name: String(a.name ?? "") };
      default:
        return cmd in demoAnswers ? clone(demoAnswers[cmd]) : null;
    }
  };
}

export const demoAnswer = createDemo();
