// The dictation pill's page: everything it draws lives in one container of the empty body.
import { Pill } from "./page";

void new Pill().start();
