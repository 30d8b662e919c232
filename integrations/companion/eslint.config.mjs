// The Companion module tools' own ESLint configuration; this package is ES
// modules throughout ("type": "module"), which that configuration leaves to
// the module to say.
import { generateEslintConfig } from '@companion-module/tools/eslint/config.mjs'

export default [
	{ ignores: ['pkg/', 'node_modules/'] },
	...(await generateEslintConfig({})),
	{ files: ['**/*.js', '**/*.mjs'], languageOptions: { sourceType: 'module' } },
]
