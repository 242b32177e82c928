// The application root makes its chat stores through this factory, so every project's chat is
// the full store of the chat panel, and user messages are composed with the "Attached:" block.
import { setChatStoreFactory } from "../lib/chatStore.svelte";
import { ChatStore } from "./store";

setChatStoreFactory(() => new ChatStore());
