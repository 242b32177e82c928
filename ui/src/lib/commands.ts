// One wrapper per core command. Arguments go under the keys the core reads, in that order;
// optional ones are sent as null, never left out. The wrappers are made over a client's
// `invokeCore` by the entry point and handed to the views (lib/services.ts).
import type { Client } from "./client";
import type {
  Account, AppPaths, AttachedFolder, ChatRecord, Comment, CommentId, DesignTemplate, DevServerInfo, GitInfo, HistoryEntry,
  IntegrationRecord, PageInfo, Person, Project, ProjectCost, ProjectKind, Session, Settings,
  SharedList, ToolRecord, Usage,
} from "./types";

type Id = string;
const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

export function makeCore(c: Client["invokeCore"]) {
  return {
    // Projects
    listProjects: () => c<Project[]>("list_projects", {}),
    createProject: (name: string, kind: ProjectKind = "design", codebase?: unknown, model?: string | null, effort?: string | null) =>
      c<Project>("create_project", { name, kind, codebase: orNull(codebase), model: orNull(model), effort: orNull(effort) }),
    openFolder: (path: string) => c<Project>("open_folder", { path }),
    renameProject: (id: Id, name: string) => c<unknown>("rename_project", { id, name }),
    removeProject: (id: Id) => c<unknown>("remove_project", { id }),
    /** Takes back a project a failed create made just now, with its folder. */
    discardNewProject: (id: Id) => c<unknown>("discard_new_project", { id }),
    setStarred: (id: Id, starred: boolean) => c<unknown>("set_starred", { id, starred }),
    duplicateProject: (id: Id, name: string) => c<Project>("duplicate_project", { id, name }),
    thumbnails: () => c<Record<string, number> | null>("thumbnails", {}),
    designTemplates: () => c<DesignTemplate[] | null>("design_templates", {}),
    previewOrigin: () => c<string>("preview_origin", {}),
    // Chat and agent
    getChat: (id: Id) => c<ChatRecord[]>("get_chat", { id }),
    sendMessage: (id: Id, text: string) => c<unknown>("send_message", { id, text }),
    interrupt: (id: Id) => c<unknown>("interrupt", { id }),
    isBusy: (id: Id) => c<boolean>("is_busy", { id }),
    contextSize: (id: Id) => c<number>("context_size", { id }),
    watchProject: (id: Id) => c<unknown>("watch_project", { id }),
    newChat: (id: Id) => c<unknown>("new_chat", { id }),
    applyReview: (id: Id, message: string) => c<unknown>("apply_review", { id, message }),
    projectCost: (id: Id) => c<ProjectCost>("project_cost", { id }),
    setModel: (id: Id, model: string | null, effort: string | null) => c<unknown>("set_model", { id, model, effort }),
    setDesignSystem: (id: Id, systemId: string | null) => c<unknown>("set_design_system", { id, systemId }),
    setVoice: (id: Id, voiceId: string | null) => c<unknown>("set_voice", { id, voiceId }),
    setLanguage: (id: Id, language: string | null) => c<unknown>("set_language", { id, language }),
    setReferences: (id: Id, ids: string[]) => c<unknown>("set_references", { id, ids }),
    setCodebase: (id: Id, source: string | null) => c<unknown>("set_codebase", { id, source }),
    updateCodebase: (id: Id) => c<unknown>("update_codebase", { id }),
    gitInfo: (id: Id) => c<GitInfo>("git_info", { id }),
    setAllowedTools: (id: Id, tools: string[]) => c<unknown>("set_allowed_tools", { id, tools }),
    attachUpload: (id: Id, name: string, data: string) => c<string>("attach_upload", { id, name, data }),
    attachFolder: (id: Id, path: string) => c<AttachedFolder>("attach_folder", { id, path }),
    // Comments and pages
    listComments: (id: Id) => c<Comment[]>("list_comments", { id }),
    addComment: (id: Id, comment: Partial<Comment> | null) => c<Comment>("add_comment", { id, comment }),
    updateComment: (id: Id, commentId: CommentId, patch: Partial<Comment>) => c<null>("update_comment", { id, commentId, patch }),
    deleteComment: (id: Id, commentId: CommentId) => c<null>("delete_comment", { id, commentId }),
    previewBase: (id: Id) => c<string>("preview_base", { id }),
    listPages: (id: Id) => c<string[]>("list_pages", { id }),
    pageInfo: (id: Id) => c<PageInfo[]>("page_info", { id }),
    newPage: (id: Id, name: string) => c<string>("new_page", { id, name }),
    deletePage: (id: Id, page: string) => c<unknown>("delete_page", { id, page }),
    keepVariant: (id: Id, page: string) => c<string>("keep_variant", { id, page }),
    saveEdits: (id: Id, page: string, edits: unknown) => c<{ from: string; to: string }[]>("save_edits", { id, page, edits }),
    saveTweaks: (id: Id, values: unknown) => c<unknown>("save_tweaks", { id, values }),
    setImageSlot: (id: Id, page: string, index: number, image: unknown) => c<unknown>("set_image_slot", { id, page, index, image }),
    generateSlotImage: (id: Id, page: string, index: number, prompt: string, aspect: string) =>
      c<{ provider: string; path: string }>("generate_slot_image", { id, page, index, prompt, aspect }),
    // Export and hand-off
    exportAs: (id: Id, format: string, page: string | null, selector?: string | null) =>
      c<unknown>("export", { id, format, page, selector: orNull(selector) }),
    exportNow: (id: Id, format: string, page: string | null) => c<unknown>("export_now", { id, format, page }),
    shareTo: (id: Id, to: string, page: string | null, prompt?: string | null) =>
      c<unknown>("share_to", { id, to, page, prompt: orNull(prompt) }),
    // History
    history: (id: Id) => c<HistoryEntry[]>("history", { id }),
    restoreVersion: (id: Id, hash: string, subject: string) => c<unknown>("restore_version", { id, hash, subject }),
    // Dev server
    devServer: (id: Id) => c<DevServerInfo>("dev_server", { id }),
    devServerStart: (id: Id) => c<unknown>("dev_server_start", { id }),
    devServerStop: (id: Id) => c<unknown>("dev_server_stop", { id }),
    // Voices and kits
    voiceOverview: (id: Id) => c<Record<string, unknown>>("voice_overview", { id }),
    kitInfo: (id: Id) => c<unknown>("kit_info", { id }),
    exportKit: (id: Id) => c<unknown>("export_kit", { id }),
    installKit: (id: Id, folder: string) => c<unknown>("install_kit", { id, folder }),
    // Sharing
    shareProject: (id: Id, people: string[]) => c<unknown>("share_project", { id, people }),
    projectPeople: (id: Id) => c<Person[]>("project_people", { id }),
    sharedProjects: () => c<SharedList>("shared_projects", {}),
    joinShared: (repo: string, invitation: string | number | null) => c<Project>("join_shared", { repo, invitation }),
    syncProject: (id: Id) => c<unknown>("sync_project", { id }),
    // GitHub
    githubRepos: () => c<Record<string, unknown>[]>("github_repos", {}),
    githubLogin: () => c<unknown>("github_login", {}),
    // Settings, usage, session, tools
    settings: () => c<Settings | null>("settings", {}),
    setSetting: (key: string, value: unknown) => c<Settings>("set_setting", { key, value }),
    usage: () => c<Usage | null>("usage", {}),
    refreshUsage: () => c<Usage | null>("refresh_usage", {}),
    sessionInfo: () => c<Session | null>("session_info", {}),
    tools: () => c<ToolRecord[]>("tools_status", {}),
    installTool: (tool: string) => c<ToolRecord[]>("tool_install", { tool }),
    claudeUpdate: () => c<string>("claude_update", {}),
    appPaths: () => c<AppPaths>("app_paths", {}),
    checkUpdate: () => c<unknown>("check_update", {}),
    installUpdate: () => c<unknown>("install_update", {}),
    // Integrations
    integrations: () => c<IntegrationRecord[]>("integrations_status", {}),
    connectIntegration: (provider: string, secret: string, extra?: string | null) =>
      c<unknown>("integration_connect", { provider, secret, extra: orNull(extra) }),
    setIntegrationExtra: (provider: string, extra: string) => c<unknown>("integration_extra", { provider, extra }),
    disconnectIntegration: (provider: string) => c<unknown>("integration_disconnect", { provider }),
    // Account
    authStatus: () => c<Account>("auth_status", {}),
    authLogin: (consoleLogin: boolean) => c<unknown>("auth_login", { console: consoleLogin }),
    authSubmitCode: (code: string) => c<unknown>("auth_submit_code", { code }),
    authCancel: () => c<unknown>("auth_cancel", {}),
    authLogout: () => c<unknown>("auth_logout", {}),
  };
}

export type Core = ReturnType<typeof makeCore>;

/** Every command the interface calls, by name; the core knows exactly these. */
export const COMMAND_NAMES = [
  "list_projects", "create_project", "open_folder", "rename_project", "remove_project", "set_starred",
  "duplicate_project", "thumbnails", "design_templates", "preview_origin", "get_chat", "send_message",
  "interrupt", "is_busy", "context_size", "watch_project", "new_chat", "apply_review", "project_cost",
  "set_model", "set_design_system", "set_voice", "set_language", "set_references", "set_codebase",
  "update_codebase", "git_info", "set_allowed_tools", "attach_upload", "attach_folder", "list_comments",
  "add_comment", "update_comment", "delete_comment", "preview_base", "list_pages", "page_info", "new_page",
  "delete_page", "keep_variant", "save_edits", "save_tweaks", "set_image_slot", "generate_slot_image",
  "export", "export_now", "share_to", "history", "restore_version", "dev_server", "dev_server_start",
  "dev_server_stop", "voice_overview", "kit_info", "export_kit", "install_kit", "share_project",
  "project_people", "shared_projects", "join_shared", "sync_project", "github_repos", "github_login",
  "settings", "set_setting", "usage", "refresh_usage", "session_info", "tools_status", "tool_install",
  "claude_update", "app_paths", "check_update", "install_update", "integrations_status",
  "integration_connect", "integration_extra", "integration_disconnect", "auth_status", "auth_login",
  "auth_submit_code", "auth_cancel", "auth_logout",
] as const;
