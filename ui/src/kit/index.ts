// The page kit: what both pages are built on.
export * from './html.ts';
export * from './i18n.ts';
export * from './theme.ts';
export * from './graphics.ts';
export * from './logo.ts';
export * from './avatar.ts';
export * from './format.ts';
export * from './markdown.ts';
export * from './dialog.ts';
export * from './bridge.ts';
